#include "ssh/server/CSSH2ChannelSftp.h"

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/SftpSession.h"

namespace ssh {

CSSH2ChannelSftp::CSSH2ChannelSftp(CSSHUser* owner) : CSSH2Channel(owner) {}

// The engine goes first: open files end with their aborted transfer lines through the events.
CSSH2ChannelSftp::~CSSH2ChannelSftp() {
  engine_.reset();
}

int CSSH2ChannelSftp::OnStart() {
  CSSHUser& session = *Owner();
  CSSHDCom& server = session.Server();
  CSUser& user = session.UserRecord();
  // Replies are many small packets, and the window given back is one: waiting to coalesce them
  // stalls a client that waits for either.
  (void)session.Socket().SetNoDelay();
  events_ = server.MakeSftpEvents(session);
  SftpOutput& output = *this;
  SftpSettings settings = server.SftpSettingsFor(user);
  settings.tally = &session.Channels().Tally();
  engine_ = std::make_unique<SftpSession>(Area(), user, settings, output, *events_);
  return OnReceive();
}

int CSSH2ChannelSftp::OnReceive() {
  // A reply's write pumps the output, which may report room while the input is still being taken.
  if (engine_ == nullptr || Ending() || receiving_) return 1;
  receiving_ = true;
  std::span<const uint8_t> data = Input();
  const size_t waiting = data.size();
  const bool open = engine_->OnReceive(data);
  ConsumeInput(waiting - data.size());
  receiving_ = false;
  if (!open) Finish();
  return 1;
}

int CSSH2ChannelSftp::OnEof() {
  Finish(0);
  return 1;
}

void CSSH2ChannelSftp::OnOutputRoom() {
  if (!Input().empty()) (void)OnReceive();
}

void CSSH2ChannelSftp::Send(std::span<const uint8_t> packet) {
  (void)Write(packet);
}

bool CSSH2ChannelSftp::Full() const {
  return Owner()->Channels().QueuedSftpReplies() >= kMaxQueuedReplyBytes;
}

}  // namespace ssh
