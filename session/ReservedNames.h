#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace session {

// Names of the server's own entries in the users' folders: a web upload's file until it takes its
// target's place, and an entry set aside while a change of a user's is made (SetAside). Such a
// name is this prefix and 16 random lowercase hex digits. Names of exactly that form are the
// server's: no client request reaches, makes or lists an entry of such a name, nor goes through a
// folder of one. Any other name is an ordinary one.
inline constexpr std::string_view kReservedPrefix = ".kest-upload-";
inline constexpr size_t kReservedDigits = 16;
// Fresh names tried before giving up on finding a free one.
inline constexpr int kReservedNameAttempts = 16;

// A fresh name of that form.
[[nodiscard]] std::string NewReservedName();
[[nodiscard]] bool IsReservedName(std::string_view name);
// True when a component of the path is such a name.
[[nodiscard]] bool HasReservedComponent(std::string_view path);
// The random part of a reserved name (its note's name), or a name of that part alone: 16 lowercase
// hex digits.
[[nodiscard]] bool IsReservedDigits(std::string_view name);

}  // namespace session
