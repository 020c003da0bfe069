#pragma once

namespace ssh {

// The message for a result code of the SSH, socket and key operations; "Unrecognized Error."
// for a code without one. The texts are constants.
[[nodiscard]] const char* ErrorTextLookup(int code);

}  // namespace ssh
