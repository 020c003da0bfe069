#include "ssh/server/CSSH2ChannelSession.h"

namespace ssh {

CSSH2ChannelSession::CSSH2ChannelSession(CSSHUser* owner, SessionMode mode)
    : CSSH2Channel(owner), m_mode(mode) {}

CSSH2ChannelSession::~CSSH2ChannelSession() = default;

int CSSH2ChannelSession::OnStart() {
  Finish(1);
  return 1;
}

}  // namespace ssh
