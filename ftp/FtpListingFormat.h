#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "session/FileArea.h"

// The lines of FTP listings: LIST lines in the columns of a Unix long listing, and the fact
// lines of MLSD and MLST (RFC 3659). Names are given already in the session's code page; they
// are written whole, with CR and LF shown as "?" so a name never ends a line.
namespace ftp {

using session::DirEntry;

// Fact codes of the MLST facts list; 0 ends the list.
enum FactCode : int { kFactType = 1, kFactSize = 2, kFactCreate = 3, kFactModify = 4 };
using FactList = std::array<int, 10>;

// A name made safe for one listing line.
[[nodiscard]] std::string ListingName(std::string_view name);

// One LIST line ending in CR LF:
// "-r-xr-xrwx   1 owner    group            1234 Jan  5 09:07 name". The time is the last
// write in UTC, or in local time with `localTimes`; the hour and minute are shown when its
// year is the year of `now` on the local clock, else the year. The `prefix` and then the name
// begin at column 59, one blank after the time.
[[nodiscard]] std::string FormatListLine(const DirEntry& entry, std::string_view prefix,
                                         std::string_view name, bool localTimes, int64_t now);

// One fact line ending in CR LF: the facts of `facts` in order ("type=file;size=1234;
// create=...;modify=...;"), times in UTC as YYYYMMDDHHMMSS, then a blank and the name. The
// entries "." and ".." are of the types "cdir" and "pdir".
[[nodiscard]] std::string FormatFactLine(const DirEntry& entry, const FactList& facts,
                                         std::string_view name);

// A time as the 14 digits YYYYMMDDHHMMSS in UTC (MDTM and the fact lines).
[[nodiscard]] std::string UtcTimeDigits(int64_t seconds);

}  // namespace ftp
