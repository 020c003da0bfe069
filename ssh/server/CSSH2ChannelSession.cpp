/*
 * Serves one "exec" command on a session channel. OnStart picks the command by the mode: the scp
 * transfer and the password dialogue become objects that live on and are fed by OnReceive, while a
 * copy runs to its end inside OnStart. Both objects must exist before input reaches them, so
 * OnStart creates them first and then calls OnReceive itself for bytes already waiting. The
 * transfer calls back into the channel through the private ScpChannel methods to write, log, pause
 * and finish.
 */
#include "ssh/server/CSSH2ChannelSession.h"

#include <chrono>
#include <string>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/CopyCommand.h"
#include "ssh/server/ScpCommand.h"
#include "text/ProtocolText.h"

namespace ssh {

namespace {

// Levels passed along with the log lines of each command.
constexpr int kLogCopies = 8;
constexpr int kLogPasswords = 5;
constexpr int kLogUploads = 3;

// The line ends of an answer are for the client's terminal, not for the log.
std::string WithoutLineEnds(std::string text) {
  // Line ends inside the text go too, so "a\r\nb" is logged as "ab" on one line.
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

CSSH2ChannelSession::CSSH2ChannelSession(CSSHUser* owner, SessionMode mode)
    : CSSH2Channel(owner), mode_(mode) {}

CSSH2ChannelSession::~CSSH2ChannelSession() = default;

int CSSH2ChannelSession::OnStart() {
  switch (mode_) {
    case SessionMode::kScp: {
      ScpRequest request;
      std::string error;
      if (!ParseScpCommand(Command(), request, error)) {
        const std::string text = "scp: " + NeutralizeClientText(error);
        LogLine(text, kLogUploads);
        // In the scp protocol a leading byte 1 marks an error message that runs to the newline. On
        // this path scp_ stays null, which is why OnEof and OnOutputRoom test it.
        Write("\1" + text + "\n");
        Finish(1);
        return 1;
      }
      // ScpChannel is a private base, so the conversion is made here, where it is accessible;
      // inside make_unique it would not compile.
      ScpChannel& channel = *this;
      scp_ = std::make_unique<ScpTransfer>(request, Owner()->Area(), Resolver(), channel,
                                           Owner()->Server().GetSettings().charsetMode);
      scp_->Start();
      return OnReceive();
    }
    case SessionMode::kPassword: {
      // The dialogue's callbacks keep a reference to the session, so the session must outlive the
      // dialogue.
      CSSHUser& session = *Owner();
      password_ = std::make_unique<PasswordDialogue>(PasswordDialogue::Account{
          [&session](const std::string& password) {
            return session.Server().OnCurrentPassword(session, password);
          },
          [&session](const std::string& password, std::string& refusal) {
            return session.Server().OnPasswordCommand(session, password, refusal);
          }});
      Pause(kPromptPauseMillis);
      Write(PasswordDialogue::FirstPrompt());
      return OnReceive();
    }
    case SessionMode::kCopy:
      return RunCopyCommand();
  }
  return 1;
}

int CSSH2ChannelSession::OnReceive() {
  // Input arriving after the end is consumed unread, so neither the transfer nor the dialogue sees
  // it.
  if (Ending() || CloseSent()) {
    ConsumeInput(Input().size());
    return 1;
  }
  switch (mode_) {
    case SessionMode::kScp: {
      std::span<const uint8_t> data = Input();
      const size_t before = data.size();
      // The transfer shortens the span by what it took: with 100 bytes waiting and 40 left over,
      // 60 are consumed and the 40 stay for the next call.
      scp_->OnReceive(data);
      ConsumeInput(before - data.size());
      return 1;
    }
    case SessionMode::kPassword:
      return PasswordStep();
    case SessionMode::kCopy:
      ConsumeInput(Input().size());
      return 1;
  }
  return 1;
}

int CSSH2ChannelSession::OnEof() {
  // For scp the transfer decides what the client's EOF means; the other modes keep the base
  // class's handling.
  if (mode_ == SessionMode::kScp && scp_) {
    scp_->OnEof();
    return 1;
  }
  return CSSH2Channel::OnEof();
}

void CSSH2ChannelSession::OnOutputRoom() {
  if (scp_) scp_->OnOutputRoom();
}

// ---- The built-in commands -----------------------------------------------------------------

int CSSH2ChannelSession::RunCopyCommand() {
  Owner()->SetCurrentAction(SessionAction::kCopy);
  std::string message;
  const int error = ssh::RunCopyCommand(Command(), Owner()->Area(), Resolver(), message);
  Owner()->SetCurrentAction(SessionAction::kNone);
  // Only a successful copy counts as a transfer.
  if (error == 0) DataMoved();
  LogLine("COPY " + Command() + (error == 0 ? " done" : " failed: " + message), kLogCopies);
  Write(message + "\r\n");
  Finish(error == 0 ? 0 : 1);
  return 1;
}

int CSSH2ChannelSession::PasswordStep() {
  const std::span<const uint8_t> data = Input();
  std::string input(data.begin(), data.end());
  std::string reply;
  const PasswordDialogue::Outcome outcome = password_->OnInput(input, reply);
  // OnInput leaves in the string what it did not take, and those bytes remain in the channel's
  // input.
  ConsumeInput(data.size() - input.size());
  switch (outcome) {
    case PasswordDialogue::Outcome::kGoOn:
      if (!reply.empty()) {
        Pause(kPromptPauseMillis);
        Write(reply);
      }
      return 1;
    case PasswordDialogue::Outcome::kTooManyFailures:
      Write(reply);
      LogLine("passwd : too many failures", kLogPasswords);
      Finish(1);
      // The reply and exit status are pumped out before the pause, since Disconnect follows it.
      Owner()->Channels().PumpOutput();
      Pause(kPromptPauseMillis);
      Owner()->Disconnect();
      return 0;
    case PasswordDialogue::Outcome::kEnded:
      Owner()->SessionLog(kLogPasswords, "passwd : " + WithoutLineEnds(password_->Answer()));
      Write(reply);
      // The status is 0 only when the password was really changed; a dialogue that ended otherwise
      // gives 1.
      Finish(password_->Changed() ? 0 : 1);
      Owner()->Channels().PumpOutput();
      Pause(kPasswordEndPauseMillis);
      Owner()->Disconnect();
      return 0;
  }
  return 1;
}

// The resolver captures this channel, so it must not be used after the channel is gone.
AreaResolver CSSH2ChannelSession::Resolver() const {
  return [this](session::FileOp op, std::string_view clientPath) {
    return ResolvePath(op, clientPath);
  };
}

// ---- ScpChannel ----------------------------------------------------------------------------

void CSSH2ChannelSession::Send(std::span<const uint8_t> bytes) {
  (void)Write(bytes);
}

size_t CSSH2ChannelSession::Unsent() const {
  // Without output room the transfer's own limit is reported, however little is pending, so that
  // it sees its allowance as used up.
  return HasOutputRoom() ? OutputPending() : ScpTransfer::kMaxUnsent;
}

void CSSH2ChannelSession::End(int exitStatus) {
  Finish(static_cast<uint32_t>(exitStatus));
}

void CSSH2ChannelSession::Log(int level, const std::string& text) {
  LogLine(text, level);
}

void CSSH2ChannelSession::SetAction(int action) {
  CSSHUser& session = *Owner();
  // Action 4 begins a transfer; any other value clears the current action and ends the transfer.
  if (action == 4) return session.TransferBegins(true);
  session.SetCurrentAction(SessionAction::kNone);
  session.TransferEnded(true);
}

void CSSH2ChannelSession::DataMoved() {
  Owner()->NoteTransfer(std::chrono::steady_clock::now());
}

void CSSH2ChannelSession::Pause(int millis) {
  // Blocks the calling thread, but a server stop cuts the wait short.
  Owner()->Server().PauseUnlessStopped(std::chrono::milliseconds(millis));
}

}  // namespace ssh
