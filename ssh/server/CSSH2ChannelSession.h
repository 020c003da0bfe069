#pragma once

#include "ssh/server/CSSH2Channel.h"

namespace ssh {

// What an "exec" request asks of a session channel.
enum class SessionMode {
  kScp,       // "scp ..." (the command decides source or sink)
  kPassword,  // "passwd": the password dialogue
  kCopy,      // "cp ...": one file copied on the server
};

// The channel of an "exec" request served in-process: SCP, "passwd" and "cp".
class CSSH2ChannelSession final : public CSSH2Channel {
public:
  CSSH2ChannelSession(CSSHUser* owner, SessionMode mode);
  ~CSSH2ChannelSession() override;

  SessionMode Mode() const { return m_mode; }
  int OnStart() override;

private:
  SessionMode m_mode;
};

}  // namespace ssh
