/*
 * Looks up the English text of an SFTP status code in a constant table whose views stay valid for
 * the whole run.
 */
#include "ssh/server/SftpStatus.h"

#include <array>

namespace ssh {

std::string_view SftpStatusText(uint32_t code) {
  static constexpr std::array<std::string_view, 11> kTexts = {
      "Success",       "End of file",   "No such file",    "Permission denied",     "Failure",
      "Bad message",   "No connection", "Connection lost", "Operation unsupported", "Unknown error",
      "Quota Exceeded"};
  return kTexts[code < kTexts.size() ? code : kTexts.size() - 1];
}

}  // namespace ssh
