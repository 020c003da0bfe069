/*
 * Judges a proposed password against the current one, the length limits and the domain's
 * complexity level, stopping at the first rule broken. Callers must go by `refused`, because a
 * refusal can come with an empty text.
 */
#include "accounts/PasswordPolicy.h"

#include "text/TextConvert.h"

namespace {

constexpr size_t kMinPasswordLength = 8;
constexpr size_t kMaxPasswordLength = 100;

}  // namespace

bool IsComplexPassword(std::string_view password, int level) {
  if (level <= 0) return false;
  bool lower = false;
  bool upper = false;
  bool digit = false;
  bool special = false;
  for (const char c : password) {
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      special = true;
    }
  }
  const bool basic = lower && upper && digit;
  // Level 3 and above ask for the same as level 2.
  return level == 1 ? basic : basic && special;
}

std::string PasswordChangeRefusal(std::string_view current, std::string_view proposed, int level,
                                  bool& refused) {
  refused = true;
  if (SecretsEqual(current, proposed)) return "Duplicate password";
  // Length counts UTF-8 characters, not bytes, so 8 to 99 characters pass even when they take more
  // bytes.
  const size_t length = Utf8Length(proposed);
  if (length < kMinPasswordLength) return "Passwd too short";
  if (length >= kMaxPasswordLength) return "Passwd too long";
  if (level != 0 && !IsComplexPassword(proposed, level)) {
    if (level == 1) return "Passwd needs upper caps, lower caps, and number...";
    if (level == 2) return "Passwd needs upper caps, lower caps, number and special character...";
    return {};
  }
  refused = false;
  return {};
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  // Unequal sizes mark a difference from the start, since missing bytes are read as 0 and "a"
  // would otherwise equal "a" followed by a NUL. The volatile keeps the compiler from leaving the
  // loop at the first mismatch.
  volatile unsigned char difference = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference = difference | static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}
