/*
 * Turns the first word of an FTP command line into a numeric id, and an id back into a printable
 * name. Both look-ups take the same path: the line is cut down to an upper-case word, which is
 * compared with the rows of one of two fixed tables, the full one or the shorter one for sessions
 * without a login. The name table is separate and indexed directly by id, so its order has to
 * follow the CommandId values. The tables are constant, so calls need no particular order and no
 * locking.
 */
#include "ftp/FtpCommands.h"

#include <algorithm>
#include <string>

namespace ftp {

// The position of a name is its id: index 5 holds CWD because kCmdCwd is 5. The compiler rejects a
// 53rd name but not a missing one, which would shift the later names and leave an empty one at the
// end.
const std::array<std::string_view, 52> FtpCommandNames = {"Unknown command",
                                                          "Idle",
                                                          "USER",
                                                          "PASS",
                                                          "ACCT",
                                                          "CWD",
                                                          "CDUP",
                                                          "SMNT",
                                                          "QUIT",
                                                          "REIN",
                                                          "PORT",
                                                          "PASV",
                                                          "TYPE",
                                                          "STRU",
                                                          "MODE",
                                                          "RETR",
                                                          "STOR",
                                                          "STOU",
                                                          "APPE",
                                                          "ALLO",
                                                          "REST",
                                                          "RNFR",
                                                          "RNTO",
                                                          "ABOR",
                                                          "DELE",
                                                          "RMD",
                                                          "MKD",
                                                          "PWD",
                                                          "LIST",
                                                          "NLST",
                                                          "SITE",
                                                          "SYST",
                                                          "STAT",
                                                          "HELP",
                                                          "AUTH",
                                                          "FEAT",
                                                          "NOOP",
                                                          "ABORT",
                                                          "MDTM",
                                                          "PBSZ",
                                                          "PROT",
                                                          "OPTS",
                                                          "CCC",
                                                          "XCRC",
                                                          "SIZE",
                                                          "MLSD",
                                                          "EPRT",
                                                          "EPSV",
                                                          "MLST",
                                                          "PSWD",
                                                          "MFMT",
                                                          "CLNT"};

namespace {

// One row of a look-up table. Rows may share an id, as RMD and XRMD do, which makes one word an
// alias of the other.
struct Word {
  // Has to be upper case and at most four characters, because CommandWord never yields a
  // lower-case letter or a fifth byte.
  std::string_view word;
  int id;
};

// Search order of the look-up; the first match wins.
constexpr Word kWords[] = {
    {"USER", kCmdUser}, {"PASS", kCmdPass}, {"ACCT", kCmdAcct}, {"CWD", kCmdCwd},
    {"CDUP", kCmdCdup}, {"SMNT", kCmdSmnt}, {"QUIT", kCmdQuit}, {"REIN", kCmdRein},
    {"PORT", kCmdPort}, {"PASV", kCmdPasv}, {"TYPE", kCmdType}, {"STRU", kCmdStru},
    {"MODE", kCmdMode}, {"APPE", kCmdAppe}, {"ALLO", kCmdAllo}, {"REST", kCmdRest},
    {"RNFR", kCmdRnfr}, {"RNTO", kCmdRnto}, {"ABOR", kCmdAbor}, {"DELE", kCmdDele},
    {"RMD", kCmdRmd},   {"XRMD", kCmdRmd},  {"MKD", kCmdMkd},   {"XMKD", kCmdMkd},
    {"PWD", kCmdPwd},   {"XPWD", kCmdPwd},  {"LIST", kCmdList}, {"NLST", kCmdNlst},
    {"SITE", kCmdSite}, {"SYST", kCmdSyst}, {"STAT", kCmdStat}, {"HELP", kCmdHelp},
    {"NOOP", kCmdNoop}, {"RETR", kCmdRetr}, {"STOR", kCmdStor}, {"AUTH", kCmdAuth},
    {"FEAT", kCmdFeat}, {"MDTM", kCmdMdtm}, {"MFMT", kCmdMfmt}, {"PBSZ", kCmdPbsz},
    {"PROT", kCmdProt}, {"OPTS", kCmdOpts}, {"CCC", kCmdCcc},   {"XCRC", kCmdXcrc},
    {"SIZE", kCmdSize}, {"MLSD", kCmdMlsd}, {"EPSV", kCmdEpsv}, {"EPRT", kCmdEprt},
    {"MLST", kCmdMlst}, {"PSWD", kCmdPswd}, {"CLNT", kCmdClnt}};

// A word absent here gives kCmdUnknown even when kWords has it: LIST yields 28 from the full table
// and 0 from this one. The result alone therefore cannot tell a command that needs a login from a
// misspelt one.
constexpr Word kWordsBeforeLogin[] = {
    {"USER", kCmdUser}, {"PASS", kCmdPass}, {"QUIT", kCmdQuit}, {"PSWD", kCmdPswd},
    {"SITE", kCmdSite}, {"HELP", kCmdHelp}, {"NOOP", kCmdNoop}, {"FEAT", kCmdFeat},
    {"AUTH", kCmdAuth}};

// The command word: at most four bytes, ended early by a blank in the fourth place, upper-cased.
std::string CommandWord(std::string_view line) {
  std::string word(line.substr(0, std::min<size_t>(line.size(), 4)));
  // Lets a three-letter command with an argument match: "cwd /tmp" is cut to "cwd ", then to
  // "cwd". Only a blank is dropped, so PWD with a carriage return behind it stays four bytes long
  // and matches no row.
  if (word.size() == 4 && word[3] == ' ') word.resize(3);
  for (char& c : word) {
    // Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

// Taking the array by reference lets the compiler deduce N, so one body serves both tables with no
// length to keep in step.
template <size_t N>
int Find(const Word (&words)[N], std::string_view line) {
  const std::string word = CommandWord(line);
  for (const Word& w : words) {
    if (w.word == word) return w.id;
  }
  // An empty line also ends here, since its empty word equals no row.
  return kCmdUnknown;
}

}  // namespace

std::string_view CommandName(int id) {
  // Keeps the index below in range: -1 and 52 both fall back to entry 0.
  if (id < kCmdIdle || id > kLastCommandId) return FtpCommandNames[kCmdUnknown];
  return FtpCommandNames[static_cast<size_t>(id)];
}

// Never returns kCmdIdle, kCmdStou or kCmdAbort, which have names but no row in kWords.
int LookupCommand(std::string_view line) { return Find(kWords, line); }

int LookupCommandBeforeLogin(std::string_view line) { return Find(kWordsBeforeLogin, line); }

}  // namespace ftp
