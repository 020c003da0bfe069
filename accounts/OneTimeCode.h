#pragma once

#include <string>
#include <string_view>

// One-time login codes and their mail.

// Longest code; a longer configured length gives a code of this length.
inline constexpr int kMaxOneTimeCodeLength = 9;
// Length of a code when none is configured.
inline constexpr int kDefaultOneTimeCodeLength = 6;

// A new code from the cryptographically secure random source: for each position a class drawn
// uniformly (lower-case letters, digits, the characters "!@#$^&*?", upper-case letters; only
// digits with `digitsOnly`), then a character drawn uniformly from it. Length 0 or below gives
// kDefaultOneTimeCodeLength. Empty when the random source fails.
[[nodiscard]] std::string GenerateRandomCode(int length, bool digitsOnly);

// Subject and message of the mail that carries a code: the notification's subject, or "One Time
// Password"; the line "Your OTP is '<code>'", after the notification's message and an empty line
// when it has one. Every "%OTP" in both becomes the code.
struct OneTimeCodeMail {
  std::string subject;
  std::string body;
};
[[nodiscard]] OneTimeCodeMail ComposeOneTimeCodeMail(std::string_view subjectTemplate,
                                                     std::string_view messageTemplate,
                                                     std::string_view code);
