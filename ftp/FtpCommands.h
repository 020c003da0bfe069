#pragma once

#include <array>
#include <string_view>

// The FTP command words by id, shared by the session's dispatch and the activity list.
namespace ftp {

enum CommandId : int {
  kCmdUnknown = 0,
  kCmdIdle = 1,
  kCmdUser = 2,
  kCmdPass = 3,
  kCmdAcct = 4,
  kCmdCwd = 5,
  kCmdCdup = 6,
  kCmdSmnt = 7,
  kCmdQuit = 8,
  kCmdRein = 9,
  kCmdPort = 10,
  kCmdPasv = 11,
  kCmdType = 12,
  kCmdStru = 13,
  kCmdMode = 14,
  kCmdRetr = 15,
  kCmdStor = 16,
  kCmdStou = 17,
  kCmdAppe = 18,
  kCmdAllo = 19,
  kCmdRest = 20,
  kCmdRnfr = 21,
  kCmdRnto = 22,
  kCmdAbor = 23,
  kCmdDele = 24,
  kCmdRmd = 25,
  kCmdMkd = 26,
  kCmdPwd = 27,
  kCmdList = 28,
  kCmdNlst = 29,
  kCmdSite = 30,
  kCmdSyst = 31,
  kCmdStat = 32,
  kCmdHelp = 33,
  kCmdAuth = 34,
  kCmdFeat = 35,
  kCmdNoop = 36,
  kCmdAbort = 37,
  kCmdMdtm = 38,
  kCmdPbsz = 39,
  kCmdProt = 40,
  kCmdOpts = 41,
  kCmdCcc = 42,
  kCmdXcrc = 43,
  kCmdSize = 44,
  kCmdMlsd = 45,
  kCmdEprt = 46,
  kCmdEpsv = 47,
  kCmdMlst = 48,
  kCmdPswd = 49,
  kCmdMfmt = 50,
  kCmdClnt = 51,
};

// Highest id that names a command.
inline constexpr int kLastCommandId = kCmdClnt;

// 52 names: the command words by id.
extern const std::array<std::string_view, 52> FtpCommandNames;

// The name of a command id 1 to 51; "Unknown command" for any other id.
[[nodiscard]] std::string_view CommandName(int id);

// The id of a command line's word: its first four bytes (a blank in the fourth place ends it),
// upper-cased; 0 when it names no command. "ABORT" gives ABOR; STOU is not known.
[[nodiscard]] int LookupCommand(std::string_view line);
// The same, knowing only the words allowed before a login.
[[nodiscard]] int LookupCommandBeforeLogin(std::string_view line);

}  // namespace ftp
