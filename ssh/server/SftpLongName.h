#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ssh {

// The date of a listing line: "Mon dd hh:mm" in the current year, else "Mon dd  yyyy".
[[nodiscard]] std::string FormatListDate(const std::tm& when, int currentYear);

// The long name of a listing entry in the style of a Unix long listing: `type` is 'l', 'd' or
// '-'; `permissions` with any write bit shows "rw-rw-rw-", else "r--r--r--".
[[nodiscard]] std::string SftpLongName(char type, uint32_t permissions, uint64_t size,
                                       const std::tm& when, int currentYear,
                                       const std::string& name);

}  // namespace ssh
