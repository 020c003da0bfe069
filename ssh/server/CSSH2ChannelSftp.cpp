#include "ssh/server/CSSH2ChannelSftp.h"

namespace ssh {

CSSH2ChannelSftp::CSSH2ChannelSftp(CSSHUser* owner) : CSSH2Channel(owner) {}

CSSH2ChannelSftp::~CSSH2ChannelSftp() = default;

int CSSH2ChannelSftp::OnStart() {
  return Close();
}

}  // namespace ssh
