#pragma once

#include <string>
#include <string_view>

// Password rules of the domains ("PWC") and of password changes.

// True when the password meets the level: 1 needs a lower-case letter (a-z), an upper-case letter
// (A-Z) and a digit; 2 and above also a byte that is none of these (space, punctuation, any byte
// of 128 or above). Level 0 or below gives false, so callers test for 0 first.
[[nodiscard]] bool IsComplexPassword(std::string_view password, int level);

// The refusal text of a new password, or empty when it may be set: "Duplicate password" (equal
// to the current one), "Passwd too short" (fewer than 8 characters), "Passwd too long" (100 or
// more), then the level's complexity text (none above level 2, where only the refusal counts:
// `refused` tells). Checked in that order.
[[nodiscard]] std::string PasswordChangeRefusal(std::string_view current, std::string_view proposed,
                                                int level, bool& refused);

// Compares two secrets in time that depends on their lengths only.
[[nodiscard]] bool SecretsEqual(std::string_view a, std::string_view b);
