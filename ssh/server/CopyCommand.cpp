#include "ssh/server/CopyCommand.h"

#include <fcntl.h>

#include <cerrno>

#include "common/Quota.h"
#include "common/SystemInfo.h"
#include "records/CSUser.h"
#include "ssh/server/ScpCommand.h"
#include "text/ProtocolText.h"

namespace ssh {

namespace {

int Failed(int error, std::string_view path, std::string& message) {
  message = "cp: " + NeutralizeClientText(path) + ": " +
            (error == EDQUOT ? std::string("Disk quota exceeded") : GetErrorText(error));
  return error;
}

}  // namespace

int RunCopyCommand(std::string_view command, session::FileArea& area, const AreaResolver& resolve,
                   CSUser& user, std::string& message) {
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
  if (session::AsFolder(source.real) == session::AsFolder(target.real)) {
    message = "cp: " + NeutralizeClientText(from) + " and " + NeutralizeClientText(to) +
              " are the same file";
    return EINVAL;
  }
  session::AreaFile input;
  if (const int error = area.OpenFile(source, O_RDONLY, input)) return Failed(error, from, message);
  if (!session::FileArea::QuotaAllows(user, input.size)) return Failed(EDQUOT, to, message);
  session::AreaFile output;
  if (const int error = area.OpenFile(target, O_WRONLY | O_CREAT | O_TRUNC, output))
    return Failed(error, to, message);
  int64_t copied = 0;
  const int error = session::FileArea::CopyContents(input, output, copied);
  if (user.quota != 0) AddUsedBytes(user, copied);
  if (error != 0) return Failed(error, to, message);
  message.clear();
  return 0;
}

}  // namespace ssh
