// Secret values of the configuration store: AES-128 in ECB mode over the zero-padded UTF-8 text,
// stored as upper-case hexadecimal.
#include <array>
#include <openssl/crypto.h>

#include "platform/SiteFolders.h"
#include "store/CRegFuncSrvr.h"
#include "store/ValueKeyFile.h"
#include "text/NumberText.h"
#include "text/TextConvert.h"

namespace {

// Converts secret texts to their stored form and back, in place, through a chain of one or two
// ciphers. The plain pair of methods uses one key; the pair ending in 2 uses two, and decryption
// runs them in reverse order. A text that cannot be encrypted is reported through the result,
// whereas one that cannot be decrypted becomes empty and is logged. Intermediate buffers are wiped
// before they are reused.
constexpr size_t kBlock = CRijndael::kBlockSize;

// Wipes a buffer that held plain text or key-dependent bytes.
void Wipe(std::string& bytes) {
  // Unlike a plain memset, this call is not dropped by the optimizer when the buffer is not read
  // again.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

bool IsCipherHex(std::string_view hex) {
  // Each byte takes two digits, so the length must be a multiple of 32. Lower-case digits are
  // refused.
  if (hex.empty() || hex.size() % (2 * kBlock) != 0) return false;
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The text ends at the first zero byte; everything after it must be zero padding.
bool CutAtPadding(std::string& bytes) {
  const size_t end = bytes.find('\0');
  // A text that fills its last block exactly has no padding.
  if (end == std::string::npos) return true;
  for (size_t i = end; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') return false;
  }
  bytes.resize(end);
  return true;
}

}  // namespace

bool CRegFuncSrvr::InitValueCiphers() {
  ValueKeys keys;
  if (LoadOrCreateValueKeys(platform::GetSiteFolders().data / kValueKeyFileName, keys) != 0) return false;
  valueCipher_.MakeKey(keys.value);
  stage1Cipher_.MakeKey(keys.stage1);
  stage2Cipher_.MakeKey(keys.stage2);
  return true;
}

bool CRegFuncSrvr::EncryptValue(std::string& text) {
  if (!opened_) OpenConfig();
  const std::array<const CRijndael*, 1> stages{&valueCipher_};
  return Encrypt(text, stages);
}

bool CRegFuncSrvr::EncryptValue2(std::string& text) {
  if (!opened_) OpenConfig();
  const std::array<const CRijndael*, 2> stages{&stage1Cipher_, &stage2Cipher_};
  return Encrypt(text, stages);
}

void CRegFuncSrvr::DecryptValue(std::string& text) {
  if (!opened_) OpenConfig();
  const std::array<const CRijndael*, 1> stages{&valueCipher_};
  Decrypt(text, stages);
}

void CRegFuncSrvr::DecryptValue2(std::string& text) {
  if (!opened_) OpenConfig();
  const std::array<const CRijndael*, 2> stages{&stage2Cipher_, &stage1Cipher_};
  Decrypt(text, stages);
}

bool CRegFuncSrvr::Encrypt(std::string& text, std::span<const CRijndael* const> stages) {
  if (text.empty()) return true;
  // An inner zero byte would look like padding on the way back, and Decrypt rejects invalid UTF-8,
  // so neither may be stored.
  if (text.size() > kMaxSecretBytes || text.find('\0') != std::string::npos || !IsValidUtf8(text)) return false;
  std::string block = text;
  // Rounds up to whole blocks: 20 bytes become 32, while 16 stay 16.
  block.resize((text.size() + kBlock - 1) / kBlock * kBlock, '\0');
  for (const CRijndael* stage : stages) {
    std::string out;
    const bool ok = stage->Encrypt(block, out);
    // Wiped before the result is tested, so a failed stage leaves no plain text behind either.
    Wipe(block);
    if (!ok) return false;
    block.swap(out);
  }
  Wipe(text);
  text = HexEncode(block);
  return true;
}

void CRegFuncSrvr::Decrypt(std::string& text, std::span<const CRijndael* const> stages) {
  if (text.empty()) return;
  bool ok = IsCipherHex(text);
  std::string block = ok ? HexDecode(text) : std::string();
  for (const CRijndael* stage : stages) {
    if (!ok) break;
    std::string out;
    ok = stage->Decrypt(block, out);
    Wipe(block);
    block.swap(out);
  }
  // The cipher itself does not notice a wrong key; it can only show up as bad padding or invalid
  // UTF-8.
  ok = ok && CutAtPadding(block) && IsValidUtf8(block);
  text.clear();
  if (!ok) {
    Wipe(block);
    ReportUndecryptable();
    return;
  }
  text.swap(block);
}

void CRegFuncSrvr::ReportUndecryptable() {
  // The exchange lets only the first failure through, so many unreadable values do not flood the
  // log.
  if (undecryptableReported_.exchange(true)) return;
  WriteServerLog(0, std::string("A stored secret value cannot be decrypted and reads as empty (key file ") +
                        (platform::GetSiteFolders().data / kValueKeyFileName).string() + ")");
}
