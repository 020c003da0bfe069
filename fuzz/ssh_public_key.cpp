// The public key and signature of a "publickey" user-authentication request, read as the
// server reads them: the first input byte chooses the algorithm, then the key blob and the
// signature follow as SSH strings; the signature is checked over a fixed text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/cryptECDH.h"
#include "ssh/transport/cryptoDSS.h"
#include "ssh/transport/cryptoED25519.h"
#include "ssh/transport/cryptoRSA.h"

namespace {

std::unique_ptr<ssh::cryptoKEX> MakeKey(uint8_t choice) {
  switch (choice % 8) {
    case 0:
      return std::make_unique<ssh::cryptoRSA>();
    case 1:
      return std::make_unique<ssh::cryptoRSA_SHA2_256>();
    case 2:
      return std::make_unique<ssh::cryptoRSA_SHA2_512>();
    case 3:
      return std::make_unique<ssh::cryptoDSS>();
    case 4:
      return std::make_unique<ssh::cryptoED25519>();
    case 5:
      return std::make_unique<ssh::cryptECDH256>();
    case 6:
      return std::make_unique<ssh::cryptECDH384>();
    default:
      return std::make_unique<ssh::cryptECDH521>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ssh::CSSHBuffer request;
  request.Append(data + 1, static_cast<uint32_t>(size - 1));
  const ssh::SecureBytes blob = request.GetString();
  const ssh::SecureBytes signature = request.GetString();
  if (request.Truncated()) return 0;
  std::unique_ptr<ssh::cryptoKEX> key = MakeKey(data[0]);
  ssh::CSSHBuffer blobBuffer;
  blobBuffer.Append(blob.data(), static_cast<uint32_t>(blob.size()));
  if (key->SetPublicBlob(blobBuffer) != 1) return 0;
  constexpr std::string_view kSigned = "kest fuzz signed text";
  (void)key->Verify(std::span(signature.data(), signature.size()),
                    std::span(reinterpret_cast<const uint8_t*>(kSigned.data()), kSigned.size()));
  return 0;
}
