/*
 * Builds and recognises reserved names. Generator and checks share one prefix and digit count, so
 * what NewReservedName returns passes IsReservedName; a path is tested component by component.
 */
#include "session/ReservedNames.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/PathConfinement.h"

namespace session {

namespace {

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string NewReservedName() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random ^= static_cast<uint64_t>(::getpid()) << 32;
  }
  char digits[kReservedDigits + 1];
  // Zero padding keeps the length fixed: 0x2a becomes fourteen zeros and "2a", which
  // IsReservedDigits accepts.
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(kReservedPrefix) + digits;
}

bool IsReservedDigits(std::string_view name) {
  return name.size() == kReservedDigits && std::all_of(name.begin(), name.end(), IsLowerHex);
}

bool IsReservedName(std::string_view name) {
  // The prefix test runs first, so substr never starts past the end.
  return name.starts_with(kReservedPrefix) && IsReservedDigits(name.substr(kReservedPrefix.size()));
}

bool HasReservedComponent(std::string_view path) {
  return std::ranges::any_of(PathComponents(path), IsReservedName);
}

}  // namespace session
