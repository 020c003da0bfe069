/*
 * Builds the crash notice; the support address is joined in at compile time, so its macro must be
 * a string literal.
 */
#include "app/service/CrashNotice.h"

#ifndef KEST_SUPPORT_ADDRESS
#error KEST_SUPPORT_ADDRESS is set by the build
#endif

std::string CrashNoticeText(const std::filesystem::path& reportFolder) {
  return "Kest FTP has detected a problem and may be unstable...\r\n\r\nA coredump.log file has "
         "been "
         "generated in " +
         reportFolder.string() + ".\r\n\r\nPlease send this file to " KEST_SUPPORT_ADDRESS;
}
