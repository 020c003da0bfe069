#pragma once

#include <string>
#include <string_view>
#include <vector>

// The switches of kestftpserver: the first argument, compared as a whole without regard to case.
enum class AppSwitch {
  kNone,  // no argument: the main window
  kService,
  kStart,
  kCrashNotice,  // the crash notice of a GUI-mode process that a fatal signal ended
  kUninstall,
  kAddUser,
  kUpdateUser,
  kCopyUser,
  kDeleteUser,
  kDisableUser,
  kEnableUser,
  kOneTimePassword,
  kPublicKey,
  kUnknown,
};

// What a user operation takes after its switch.
struct UserSwitchArity {
  size_t required;
  size_t optional;
  const char* usage;
};

[[nodiscard]] AppSwitch ParseSwitch(std::string_view first);
[[nodiscard]] bool IsUserSwitch(AppSwitch s);
// The switch's arguments; for a user switch only.
[[nodiscard]] UserSwitchArity ArityOf(AppSwitch s);
// The switches a person gives, one "usage:" line each, for the answer to an unknown one.
[[nodiscard]] std::string SwitchList();

// The program's arguments after its name.
struct CommandLine {
  std::vector<std::string> args;

  [[nodiscard]] AppSwitch Switch() const { return args.empty() ? AppSwitch::kNone : ParseSwitch(args.front()); }
  // The n-th argument after the switch (0 is the first), empty when absent.
  [[nodiscard]] std::string Arg(size_t n) const { return HasArg(n) ? args[n + 1] : std::string(); }
  [[nodiscard]] bool HasArg(size_t n) const { return args.size() > n + 1; }
  [[nodiscard]] size_t ArgCount() const { return args.empty() ? 0 : args.size() - 1; }
};
