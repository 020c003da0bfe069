#pragma once

#include <cstdint>

namespace ssh {

// Results of the SSH key and server operations: 0 success, otherwise a Winsock or Windows error
// number, one of the system's own codes below, or the generic failure kE_FAIL.
inline constexpr int kSshOk = 0;
inline constexpr int kOutOfMemory = 8;                 // "Insufficient memory available."
inline constexpr int kPasswordTooShort = 30000;
inline constexpr int kFileCreateFailed = 30001;
inline constexpr int kInvalidKeyType = 30002;
inline constexpr int kKeyWriteFailed = 30003;
inline constexpr int kKeyGenerateFailed = 30004;
inline constexpr int kKeyFileOpenFailed = 30005;
inline constexpr int kKeyImportFailed = 30006;
inline constexpr int kUnknownKeyFormat = 30007;
inline constexpr int kInvalidServiceIndex = 30008;
inline constexpr int kInvalidDataFormat = 30009;
inline constexpr int kKeysNotLoaded = 30010;
inline constexpr int kProtocolChangeRefused = 30011;
inline constexpr int kE_FAIL = static_cast<int32_t>(0x80004005u);

}  // namespace ssh
