#pragma once

#include <memory>
#include <string>

#include "ssh/server/CSSH2Channel.h"
#include "ssh/server/PasswordDialogue.h"
#include "ssh/server/ScpTransfer.h"

namespace ssh {

// What an "exec" request asks of a session channel.
enum class SessionMode {
  kScp,       // "scp ..." (the command decides source or sink)
  kPassword,  // "passwd": the password dialogue
  kCopy,      // "cp ...": one file copied on the server
};

// The channel of an "exec" request served in-process: an scp source or sink of one file, the
// "passwd" dialogue and the "cp" command. Each ends with "exit-status" (0 success, 1 failure),
// EOF and CLOSE; errors reach the client as text on the channel.
class CSSH2ChannelSession final : public CSSH2Channel, private ScpChannel {
public:
  // The pause before a password prompt and before an scp exchange ends; the pause after the
  // password dialogue's answer, before the session ends.
  static constexpr int kPromptPauseMillis = 100;
  static constexpr int kPasswordEndPauseMillis = 5000;

  CSSH2ChannelSession(CSSHUser* owner, SessionMode mode);
  ~CSSH2ChannelSession() override;

  SessionMode Mode() const { return mode_; }
  int OnStart() override;
  int OnReceive() override;
  int OnEof() override;
  void OnOutputRoom() override;

private:
  // ---- ScpChannel
  void Send(std::span<const uint8_t> bytes) override;
  [[nodiscard]] size_t Unsent() const override;
  void End(int exitStatus) override;
  void Log(int level, const std::string& text) override;
  void SetAction(int action) override;
  void DataMoved() override;
  void Pause(int millis) override;

  // Runs the "cp" command of the channel: the answer, then the end; 1.
  int RunCopyCommand();
  // Takes the dialogue's answers from the input: 0 when the session must end.
  int PasswordStep();
  // ResolvePath as the scp transfer and "cp" take it.
  [[nodiscard]] AreaResolver Resolver() const;

  SessionMode mode_;
  std::unique_ptr<ScpTransfer> scp_;
  std::unique_ptr<PasswordDialogue> password_;
};

}  // namespace ssh
