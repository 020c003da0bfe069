/*
 * Runs one FTP client's control connection from greeting to disconnect. HandleConnection sets the
 * session up, greets and enters CommandLoop, which logs the last command, waits for a line and
 * dispatches it through a table of handlers. `lastResult_` links these steps: -1 before the first
 * command, 1 for success, 0 after Refuse. Set-up must come first, since it resets the state and
 * copies the server limits that the waiting code tests. The wait's result decides whether the
 * session closes through EndSession or only releases its resources.
 */
#include "ftp/CUT_FTPThread.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "common/CActivityLog.h"
#include "ftp/CUT_FTPServer.h"
#include "ftp/FtpCommands.h"
#include "ftp/FtpText.h"
#include "text/TextConvert.h"

using namespace ftp;

namespace {

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

// Longest line of a multi-line reply, in bytes.
constexpr size_t kMaxReplyLine = 1024;
// Most characters of a logged command line.
constexpr size_t kMaxLoggedCommand = 260;

// A command line cut after the word PSWD and the blank that follows it, so the passwords of
// SITE PSWD never reach a log.
std::string CutAfterPswd(std::string_view line) {
  // "SITE PSWD old new" has the word at 5 and the next blank at 9, so "SITE PSWD" remains. The
  // search runs on an upper-case copy, which finds "pswd" too and keeps the positions valid for
  // `line`.
  const size_t word = UpperAscii(line).find("PSWD");
  if (word == std::string::npos) return std::string(line);
  const size_t blank = line.find(' ', word + 1);
  if (blank == std::string_view::npos) return std::string(line);
  return std::string(line.substr(0, blank));
}

// The command line as logs and the activity list show it: no password of PASS or SITE PSWD.
std::string MaskSecrets(int commandId, std::string_view line) {
  if (commandId == kCmdPass) return "PASS *********";
  if (commandId == kCmdSite || commandId == kCmdPswd) return CutAfterPswd(line);
  return std::string(line);
}

}  // namespace

// The dispatch table: which commands run whatever the login state (group 1) and which need a
// login (group 2). An id without a row is answered "500 command not understood".
const CUT_FTPThread::CommandRow CUT_FTPThread::kCommandTable[] = {
    {kCmdUser, true, &CUT_FTPThread::OnUser},
    {kCmdPass, true, &CUT_FTPThread::OnPass},
    {kCmdAcct, true, &CUT_FTPThread::OnNotSupported},
    {kCmdQuit, true, &CUT_FTPThread::OnQuit},
    {kCmdSite, true, &CUT_FTPThread::OnSite},
    {kCmdHelp, true, &CUT_FTPThread::OnHelp},
    {kCmdAuth, true, &CUT_FTPThread::OnAuth},
    {kCmdFeat, true, &CUT_FTPThread::OnFeat},
    {kCmdNoop, true, &CUT_FTPThread::OnNoop},
    {kCmdPswd, true, &CUT_FTPThread::OnPswd},
    {kCmdClnt, true, &CUT_FTPThread::OnClnt},
    {kCmdCwd, false, &CUT_FTPThread::OnCwd},
    {kCmdCdup, false, &CUT_FTPThread::OnCdup},
    {kCmdSmnt, false, &CUT_FTPThread::OnNotSupported},
    {kCmdRein, false, &CUT_FTPThread::OnNotSupported},
    {kCmdPwd, false, &CUT_FTPThread::OnPwd},
    {kCmdSyst, false, &CUT_FTPThread::OnSyst},
    {kCmdPbsz, false, &CUT_FTPThread::OnPbsz},
    {kCmdProt, false, &CUT_FTPThread::OnProt},
    {kCmdCcc, false, &CUT_FTPThread::OnCcc},
    {kCmdPort, false, &CUT_FTPThread::OnPort},
    {kCmdEprt, false, &CUT_FTPThread::OnEprt},
    {kCmdPasv, false, &CUT_FTPThread::OnPasv},
    {kCmdEpsv, false, &CUT_FTPThread::OnEpsv},
    {kCmdType, false, &CUT_FTPThread::OnType},
    {kCmdStru, false, &CUT_FTPThread::OnStru},
    {kCmdMode, false, &CUT_FTPThread::OnMode},
    {kCmdRest, false, &CUT_FTPThread::OnRest},
    {kCmdAllo, false, &CUT_FTPThread::OnAllo},
    {kCmdAbor, false, &CUT_FTPThread::OnAbor},
    {kCmdOpts, false, &CUT_FTPThread::OnOpts},
    {kCmdRetr, false, &CUT_FTPThread::OnRetr},
    {kCmdStor, false, &CUT_FTPThread::OnStor},
    {kCmdAppe, false, &CUT_FTPThread::OnAppe},
    {kCmdList, false, &CUT_FTPThread::OnList},
    {kCmdNlst, false, &CUT_FTPThread::OnNlst},
    {kCmdMlsd, false, &CUT_FTPThread::OnMlsd},
    {kCmdMlst, false, &CUT_FTPThread::OnMlst},
    {kCmdDele, false, &CUT_FTPThread::OnDele},
    {kCmdMkd, false, &CUT_FTPThread::OnMkd},
    {kCmdRmd, false, &CUT_FTPThread::OnRmd},
    {kCmdRnfr, false, &CUT_FTPThread::OnRnfr},
    {kCmdRnto, false, &CUT_FTPThread::OnRnto},
    {kCmdMdtm, false, &CUT_FTPThread::OnMdtm},
    {kCmdMfmt, false, &CUT_FTPThread::OnMdtm},
    {kCmdSize, false, &CUT_FTPThread::OnSize},
    {kCmdStat, false, &CUT_FTPThread::OnSize},
    {kCmdXcrc, false, &CUT_FTPThread::OnXcrc},
};

CUT_FTPThread::CUT_FTPThread(CUT_FTPServer* server) : DomainConnection(server), ftpServer_(server) {
  mlstFacts_ = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
}

CUT_FTPThread::~CUT_FTPThread() = default;

std::string_view CUT_FTPThread::ActionName(int commandId) const {
  return CommandName(commandId);
}

void CUT_FTPThread::SetCommandLine(std::string line) {
  // The masked form is made before the move, which leaves `line` unspecified.
  SetShownCommand(MaskSecrets(ftp::LookupCommand(line), line));
  commandLine_ = std::move(line);
}

// ---- Replies -------------------------------------------------------------------------------

void CUT_FTPThread::Refuse(std::string_view text) {
  Reply(text);
  // CommandLoop reads 0 as failure: the log line ends in " failed" and the longer pause follows.
  lastResult_ = 0;
}

void CUT_FTPThread::SendGreeting() {
  if (ftpServer_ == nullptr) {
    Reply("220 \r\n");
    return;
  }
  const std::optional<std::string> welcome = ftpServer_->WelcomeText();
  if (welcome && !welcome->empty()) {
    // Lines with "220-" announce more to come; the "220 " line ends the reply.
    SendMultiLineReply(welcome, "220-");
    Reply("220 \r\n");
    return;
  }
  Reply("220 Kest FTP Server " + TextToAnsi(ftpServer_->GetBannerVersion()) + "\r\n");
}

void CUT_FTPThread::SendGoodbye() {
  if (IsConnectionAlive() == 0) return;
  if (ftpServer_ != nullptr) SendMultiLineReply(ftpServer_->GoodbyeText(), "221-");
  Reply("221-\r\n");
}

void CUT_FTPThread::SendMultiLineReply(const std::optional<std::string>& text,
                                       std::string_view prefix) {
  if (!text || text->empty()) return;
  const std::string narrow = TextToAnsi(*text);
  std::string_view rest(narrow);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    size_t next = end == std::string_view::npos ? rest.size() : end + 1;
    if (end == std::string_view::npos) end = rest.size();
    if (end > 0 && rest[end - 1] == '\r') --end;
    // "Hi\r\nBye" gives "Hi" and "Bye". A line over 1024 bytes loses its tail, since `next` steps
    // past the whole line and not just the part sent.
    const std::string_view line = rest.substr(0, std::min(end, kMaxReplyLine));
    if (SendBytes(prefix.data(), static_cast<int>(prefix.size())) <= 0) return;
    (void)SendBytes(line.data(), static_cast<int>(line.size()));
    rest.remove_prefix(next);
    if (SendBytes("\r\n", 2) <= 0) return;
    std::this_thread::yield();
  }
}

// ---- Log lines -----------------------------------------------------------------------------

void CUT_FTPThread::LogDisconnect() {
  if (ftpServer_ == nullptr) return;
  std::string user;
  {
    // Copies the name under the lock and releases it before the log is written.
    std::scoped_lock guard(shownLock_);
    user = userName_;
  }
  std::string line = "[" + PeerAddressText() + "] ";
  if (!user.empty()) line += "[" + NeutralizeClientText(user) + "] ";
  (void)ftpServer_->WriteLog(kLogLogins, line + "disconnected ");
}

int CUT_FTPThread::LogCommand(int commandId, std::string_view line, int success) {
  if (line.empty() && commandId != kCmdPass) return LogSessionEvent(kLogCommands, "invalid command");
  if (line.size() >= kLoggedLineLimit) return LogSessionEvent(kLogCommands, "buffer overflow, ignored");
  std::string text = AnsiToText(line);
  // Cuts before the outcome is added, so " success" or " failed" stays visible on a long line.
  if (text.size() > kMaxLoggedCommand) text.resize(kMaxLoggedCommand);
  text =
      NeutralizeClientText(MaskSecrets(commandId, text)) + (success != 0 ? " success" : " failed");
  const bool login = commandId == kCmdUser || commandId == kCmdPass;
  return LogSessionEvent(login ? kLogLogins : kLogReplies, text);
}

// ---- Session -------------------------------------------------------------------------------

void CUT_FTPThread::HandleConnection() {
  if (!SetUpSession()) {
    ReleaseSessionResources();
    return;
  }
  // Replies leave at once: with Nagle on, a reply written while the client still delays its
  // acknowledgement of the one before (the 226 after the 150) waits for that acknowledgement.
  SetNoDelay();
  if (LogConnect(PeerAddressText()) == 0) {
    Refuse("500 Disconnecting\r\n");
    ReleaseSessionResources();
    return;
  }
  SendGreeting();
  if (EndRequested()) {
    EndSession();
    return;
  }
  CommandLoop();
}

bool CUT_FTPThread::SetUpSession() {
  if (ftpServer_ == nullptr) return false;
  mlstFacts_ = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
  SetCommandLine({});
  directoryLogin_ = false;
  directoryRights_ = false;
  // max turns a negative limit into 0, which the limit tests read as no limit.
  sessionTimeLimit_ = std::max(ftpServer_->GetSessionTimeLimit(), 0);
  transferIdleLimit_ = std::max(ftpServer_->GetTransferIdleLimit(), 0);
  restartOffset_ = 0;
  passwordChangeState_ = 0;
  // No command has run yet; -1 keeps the first round of CommandLoop from logging or pausing.
  lastResult_ = -1;
  asciiType_ = false;
  SetModeZ(false);
  SetCompressionLevel(7);
  transferCount_ = 0;
  clearData_ = false;
  tlsAvailable_ = IsTlsEnabled();
  if (!StartSession(tlsAvailable_ && ftpServer_->Settings().implicitTls)) return false;
  // No transfer has happened, so the transfer idle limit counts from the connect time.
  lastTransferTime_.store(connectTime_.load());
  return true;
}

void CUT_FTPThread::CommandLoop() {
  for (;;) {
    // The command of the round before is logged here, after its handler has set the outcome.
    if (lastResult_ >= 0) {
      (void)LogCommand(commandId_, commandLine_, lastResult_);
      Pause(lastResult_ != 0 ? 100 : 500);
    }
    const WaitResult waited = WaitForLine();
    // WaitForLine has already sent or logged what is due, so nothing but the release is left.
    if (waited == WaitResult::kGone) {
      ReleaseSessionResources();
      return;
    }
    if (waited == WaitResult::kEnd || ftpServer_->IsStopping()) break;
    if (waited == WaitResult::kLine) Dispatch();
    if (ShutdownAsked()) {
      Reply(kShutdownReply);
      ReleaseSessionResources();
      return;
    }
    if (EndRequested()) break;
  }
  EndSession();
}

// Polls until a full line comes or the session has to end. A stop or shutdown is tested before the
// line just read, so such a line is not run.
CUT_FTPThread::WaitResult CUT_FTPThread::WaitForLine() {
  // Taken once per command, so pieces of an unfinished line do not restart the idle time.
  const int64_t waitStart = Now();
  for (;;) {
    const int got = ReadCommandLine();
    if (ShutdownAsked() || ftpServer_->IsStopping()) {
      Reply(ShutdownAsked() ? kShutdownReply : "500 Disconnecting\r\n");
      return WaitResult::kGone;
    }
    if (got < 0) return WaitResult::kRefused;
    if (EndRequested()) return WaitResult::kEnd;
    const int idle = idleTimeout_ != 0 ? idleTimeout_ : ftpServer_->GetIdleTimeout();
    // With an idle timeout in force this branch tests the session limit and the idle time; the
    // transfer idle limit is tested below, when `idle` is 0 or less.
    if (idle > 0) {
      if (SessionTimeExceeded()) return WaitResult::kEnd;
      if (got > 0) return WaitResult::kLine;
      ShowIdle();
      if (IsConnectionAlive() == 0) {
        LogDisconnect();
        // A client that vanishes without being logged in counts as a failure, unless automatic
        // bans are off.
        if (loginState_.load() != kLoggedIn && !ftpServer_->LoginSettings().autoBansOff) {
          (void)CountFailure(kVanishedClientThreshold);
        }
        return WaitResult::kGone;
      }
      if (Now() - waitStart >= idle) {
        if (IsConnectionAlive() != 0) Reply("221 Goodbye - idle time exceeded\r\n");
        Pause(100);
        endSession_.store(1);
        return WaitResult::kEnd;
      }
      continue;
    }
    if (got == 0 && IsConnectionAlive() == 0) {
      LogDisconnect();
      return WaitResult::kGone;
    }
    if (SessionTimeExceeded() || TransferIdleExceeded()) return WaitResult::kEnd;
    if (got > 0) return WaitResult::kLine;
  }
}

// Returns 1 with a full line in `commandLine_`, 0 while none is complete and -1 for a line already
// refused as too long.
int CUT_FTPThread::ReadCommandLine() {
  char buffer[kLineBuffer];
  const std::string pending = pendingLine_.value_or(std::string());
  std::copy(pending.begin(), pending.end(), buffer);
  // A stored piece has at most kLineBuffer - 2 bytes, so at least 2 are free here.
  const int room = kLineBuffer - static_cast<int>(pending.size());
  const int got = ReadLine(buffer + pending.size(), room, kPollSeconds);
  if (got <= 0) return 0;
  std::string line(buffer, pending.size() + static_cast<size_t>(got));
  pendingLine_.reset();
  if (line.back() != '\n') {
    if (line.size() < static_cast<size_t>(kLineBuffer - 1)) {
      pendingLine_ = std::move(line);  // the rest of the line is still on its way
      return 0;
    }
    // Too long: refused once; the connection drops the rest of the line up to its LF.
    SetCommandLine(std::move(line));
    commandId_ = kCmdUnknown;
    Refuse("500 Command line too long\r\n");
    return -1;
  }
  // Without a NUL, find gives npos and min keeps the full length; otherwise the line ends before
  // the NUL. A line of only CR and LF becomes empty below and still counts as a line.
  line.resize(std::min(line.size(), line.find('\0')));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  SetCommandLine(std::move(line));
  return 1;
}

int64_t CUT_FTPThread::MinuteSeconds() const {
  // The result is a divisor, so a unit of 0 is raised to 1.
  return std::max<int64_t>(ftpServer_->Settings().minute.count(), 1);
}

bool CUT_FTPThread::SessionTimeExceeded() {
  if (sessionTimeLimit_ <= 0) return false;
  const int64_t elapsed = Now() - connectTime_.load();
  // Whole units count: with a limit of 2 and a unit of 60 s, 119 s give 1 and the session goes on,
  // while 120 s give 2 and end it.
  if (elapsed < 1 || elapsed / MinuteSeconds() < sessionTimeLimit_) return false;
  Reply("221 Session time exceeded\r\n");
  Pause(100);
  endSession_.store(1);
  return true;
}

bool CUT_FTPThread::TransferIdleExceeded() {
  if (transferIdleLimit_ <= 0) return false;
  const int64_t elapsed = Now() - lastTransferTime_.load();
  if (elapsed < 1 || elapsed / MinuteSeconds() < transferIdleLimit_) return false;
  Reply("221 Idle time exceeded\r\n");
  Pause(100);
  endSession_.store(1);
  return true;
}

void CUT_FTPThread::ShowIdle() {
  // Only the first empty poll after a command does the work; Dispatch sets a new id, which arms it
  // again.
  if (commandId_ == kCmdIdle) return;
  // The full line was logged by CommandLoop and an unfinished one is held in `pendingLine_`, so
  // replacing the text here loses neither.
  SetCommandLine(std::string(CommandName(commandId_)));
  commandId_ = kCmdIdle;
  shownCommandId_.store(kCmdIdle);
  Pause(100);
}

void CUT_FTPThread::Dispatch() {
  shortageLogged_ = false;
  const bool loggedIn = loginState_.load() == kLoggedIn;
  commandId_ = loggedIn ? LookupCommand(commandLine_) : LookupCommandBeforeLogin(commandLine_);
  shownCommandId_.store(commandId_);
  argument_ = LinePiece(commandLine_, 1);
  if (MayRunCommand(commandId_, commandLine_) == 0) {
    Refuse("550 Access is denied...\r\n");
    return;
  }
  if (commandId_ == kCmdUnknown) {
    Refuse("502 Command unknown, not supported or not allowed...\r\n");
    return;
  }
  // An offset survives into RETR and STOR, but a NOOP in between clears it. The reset comes before
  // the handler runs, so a handler can set a new offset.
  if (commandId_ != kCmdRetr && commandId_ != kCmdStor) restartOffset_ = 0;
  // Success is assumed; a handler that calls Refuse turns it into 0.
  lastResult_ = 1;
  const CommandRow* row = nullptr;
  for (const CommandRow& candidate : kCommandTable) {
    if (candidate.id == commandId_) row = &candidate;
  }
  if (row != nullptr && row->anyLoginState) {
    (this->*row->handler)();
    return;
  }
  // Tested before the missing row, so a client without a login gets 530 and not 500 for such a
  // command.
  if (!loggedIn) {
    Refuse("530 Please login with USER and PASS\r\n");
    return;
  }
  if (row == nullptr) {
    Refuse("500 command not understood\r\n");
    return;
  }
  (this->*row->handler)();
}

void CUT_FTPThread::EndSession() {
  logonToken_.reset();
  // A client that leaves after a successful command without being logged in counts as a failure;
  // after a refused command (0) or none at all (-1) it does not.
  if (lastResult_ == 1 && loginState_.load() != kLoggedIn &&
      !ftpServer_->LoginSettings().autoBansOff) {
    (void)CountFailure(kVanishedClientThreshold);
  }
  ReleaseSessionResources();
  LogDisconnect();
}

void CUT_FTPThread::ReleaseSessionResources() {
  dataConnection_.reset();
  logonToken_.reset();
}

// The ftp:: prefix picks the free function; without it the method would call itself.
int CUT_FTPThread::LookupCommand(std::string_view line) { return ftp::LookupCommand(line); }

int CUT_FTPThread::LookupCommandBeforeLogin(std::string_view line) {
  return ftp::LookupCommandBeforeLogin(line);
}

// Lets each command through; a result of 0 would make Dispatch answer 550.
int CUT_FTPThread::MayRunCommand(int /*commandId*/, std::string_view /*line*/) {
  return 1;
}
