#pragma once

#include <string>
#include <string_view>
#include <vector>

// The switches of kestftpserver: the first argument, compared as a whole without regard to case.
enum class AppSwitch {
  kNone,  // the main window (see CommandLine::Switch)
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
};

// What a user operation takes after its switch: it runs with at least `least` arguments; the
// arguments after the last one it reads are ignored.
struct UserSwitchArity {
  size_t least;
  const char* usage;
};

[[nodiscard]] bool IsUserSwitch(AppSwitch s);
// The switch's arguments; for a user switch only.
[[nodiscard]] UserSwitchArity ArityOf(AppSwitch s);

// The program's arguments after its name.
struct CommandLine {
  std::vector<std::string> args;

  // What the start-up does; kNone (as without a switch) for an unknown switch and for a user
  // switch with too few arguments.
  [[nodiscard]] AppSwitch Switch() const;
  // The n-th argument after the switch (0 is the first), empty when absent.
  [[nodiscard]] std::string Arg(size_t n) const { return HasArg(n) ? args[n + 1] : std::string(); }
  [[nodiscard]] bool HasArg(size_t n) const { return args.size() > n + 1; }
  [[nodiscard]] size_t ArgCount() const { return args.empty() ? 0 : args.size() - 1; }
};
