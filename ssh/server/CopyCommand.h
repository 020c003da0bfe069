#pragma once

#include <string>
#include <string_view>

#include "ssh/server/ScpTransfer.h"

namespace ssh {

// The built-in "cp SOURCE DESTINATION" of a session channel: copies one regular file of the
// session's area onto another path, replacing it. The source needs the download right, the
// destination's folder the upload right; the copy counts toward the user's quota. 0, or the
// errno (EACCES refused, EDQUOT over quota, EINVAL a copy onto itself, EISDIR not a regular
// file); `message` receives the text to answer.
[[nodiscard]] int RunCopyCommand(std::string_view command, session::FileArea& area,
                                 const AreaResolver& resolve, std::string& message);

}  // namespace ssh
