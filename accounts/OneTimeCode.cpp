/*
 * Makes one-time codes from OpenSSL's random bytes and writes the mail that carries them. Each
 * character comes from one or two unbiased draws, and a single failed draw discards the whole
 * code, so callers must treat an empty code as a failure.
 */
#include "accounts/OneTimeCode.h"

#include <openssl/rand.h>

#include <array>
#include <optional>

#include "text/TextEdits.h"

namespace {

constexpr std::array<std::string_view, 4> kClasses = {
    "abcdefghijklmnopqrstuvwxyz", "0123456789", "!@#$^&*?", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
// Index of the digits in kClasses; it must follow any reordering there.
constexpr size_t kDigitClass = 1;

// A number below `bound`, uniformly, by rejecting the bytes above the largest multiple.
std::optional<size_t> UniformBelow(size_t bound) {
  // For 26 letters the limit is 234 (9 * 26): bytes 234 to 255 are drawn again, as they would
  // favour the first 22 letters.
  const unsigned limit = 256 - 256 % bound;
  for (;;) {
    unsigned char byte = 0;
    if (RAND_bytes(&byte, 1) != 1) return std::nullopt;
    if (byte < limit) return byte % bound;
  }
}


}  // namespace

std::string GenerateRandomCode(int length, bool digitsOnly) {
  if (length <= 0) length = kDefaultOneTimeCodeLength;
  if (length > kMaxOneTimeCodeLength) length = kMaxOneTimeCodeLength;
  std::string code;
  for (int i = 0; i < length; ++i) {
    size_t kind = kDigitClass;
    if (!digitsOnly) {
      const std::optional<size_t> drawn = UniformBelow(kClasses.size());
      if (!drawn) return {};
      kind = *drawn;
    }
    const std::optional<size_t> index = UniformBelow(kClasses[kind].size());
    if (!index) return {};
    code += kClasses[kind][*index];
  }
  return code;
}

OneTimeCodeMail ComposeOneTimeCodeMail(std::string_view subjectTemplate, std::string_view messageTemplate,
                                       std::string_view code) {
  OneTimeCodeMail mail;
  mail.subject = subjectTemplate.empty() ? "One Time Password" : std::string(subjectTemplate);
  const std::string line = "Your OTP is '" + std::string(code) + "'";
  mail.body = messageTemplate.empty() ? line : std::string(messageTemplate) + "\r\n\r\n" + line;
  // Replacement comes after the body is joined, so "%OTP" in the message is filled in and the code
  // line still follows it.
  ReplaceAll(mail.subject, "%OTP", code);
  ReplaceAll(mail.body, "%OTP", code);
  return mail;
}
