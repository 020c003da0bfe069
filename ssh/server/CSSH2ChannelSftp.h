#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "ssh/server/CSSH2Channel.h"
#include "ssh/server/SftpEvents.h"

namespace ssh {

class SftpSession;

// The channel of the "sftp" subsystem (or "exec sftp"): the channel's data feeds the SFTP engine,
// whose replies go out through the channel's output within the client's window. While the SFTP
// channels of the connection hold kMaxQueuedReplyBytes of replies together, none takes a further
// request, so the client's unread requests hold back its windows instead of the server's memory.
// Open files and listings count against the connection's caps (SessionLimits.h).
class CSSH2ChannelSftp final : public CSSH2Channel, private SftpOutput {
public:
  explicit CSSH2ChannelSftp(CSSHUser* owner);
  ~CSSH2ChannelSftp() override;

  int OnStart() override;
  int OnReceive() override;
  // The client is done: exit status 0, as a finished SFTP server gives.
  int OnEof() override;
  void OnOutputRoom() override;

private:
  // SftpOutput.
  void Send(std::span<const uint8_t> packet) override;
  [[nodiscard]] bool Full() const override;

  std::unique_ptr<SftpEvents> events_;
  std::unique_ptr<SftpSession> engine_;
  bool receiving_ = false;  // OnReceive is taking the input
};

}  // namespace ssh
