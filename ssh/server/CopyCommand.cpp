/*
 * Carries out the copy in fixed steps: parse the command, resolve both paths with their rights,
 * refuse a copy onto itself, open the source and copy. Each step that fails sets the message and
 * returns its errno at once. The destination is created or emptied only in the last step, so an
 * earlier failure leaves it untouched.
 */
#include "ssh/server/CopyCommand.h"

#include <fcntl.h>

#include <cerrno>

#include "common/PathConfinement.h"
#include "common/SystemInfo.h"
#include "ssh/server/ScpCommand.h"
#include "text/ProtocolText.h"

namespace ssh {

namespace {

// Hands the error back so that a caller can report and return in one statement.
int Failed(int error, std::string_view path, std::string& message) {
  message = "cp: " + NeutralizeClientText(path) + ": " +
            (error == EDQUOT ? std::string("Disk quota exceeded") : GetErrorText(error));
  return error;
}

}  // namespace

int RunCopyCommand(std::string_view command, session::FileArea& area, const AreaResolver& resolve,
                   std::string& message) {
  std::string from;
  std::string to;
  if (!ParseCopyCommand(command, from, to, message)) {
    message = "cp: " + message;
    return EINVAL;
  }
  const session::AreaReach sourceReach = resolve(session::FileOp::kRead, from);
  if (const int error = ReachErrno(sourceReach)) return Failed(error, from, message);
  const session::AreaReach targetReach = resolve(session::FileOp::kCopy, to);
  if (const int error = ReachErrno(targetReach)) return Failed(error, to, message);
  const session::AreaEntry& source = sourceReach.entry;
  const session::AreaEntry& target = targetReach.entry;
  // Must come before the copy, whose O_TRUNC would empty the source if both paths name one file.
  if (AsFolder(source.real) == AsFolder(target.real)) {
    message = "cp: " + NeutralizeClientText(from) + " and " + NeutralizeClientText(to) +
              " are the same file";
    return EINVAL;
  }
  session::AreaFile input;
  if (const int error = area.OpenFile(source, O_RDONLY, input)) return Failed(error, from, message);
  if (const int error = area.CopyFile(input, target, O_WRONLY | O_CREAT | O_TRUNC))
    return Failed(error, to, message);
  message.clear();
  return 0;
}

}  // namespace ssh
