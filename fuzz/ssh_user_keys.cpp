// A user's public key file: one-line OpenSSH keys and RFC 4716 blocks, checked for one blob.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ssh/server/UserKeyFile.h"

namespace {

// The blob "ssh-ed25519" with 32 key bytes ("kkkk..."): the seeds list it.
const std::string kBlob = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'k');

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)ssh::KeyFileLists(text,
                          std::span(reinterpret_cast<const uint8_t*>(kBlob.data()), kBlob.size()));
  return 0;
}
