#pragma once

#include "ssh/server/CSSH2Channel.h"

namespace ssh {

// The channel of the "sftp" subsystem (or "exec sftp").
class CSSH2ChannelSftp final : public CSSH2Channel {
public:
  explicit CSSH2ChannelSftp(CSSHUser* owner);
  ~CSSH2ChannelSftp() override;

  int OnStart() override;
};

}  // namespace ssh
