// What one connection may hold: its channels, forward listeners and queued SFTP replies, and the
// time it has to log in.
#include <string>

#include "ssh/server/CSSH2ChannelForward.h"
#include "ssh/server/CSSH2ChannelSftp.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {
namespace {

struct CapRow {
  CSSHUser::ChannelCap cap;
  size_t limit;
  const char* noun;
};

// Each value that CapOf can return has its row here. ChannelRoom finds a limit only through this
// table, so a cap without a row would have no limit.
constexpr CapRow kCaps[] = {
    {CSSHUser::ChannelCap::kSession, kMaxSessionChannels, "session channels"},
    {CSSHUser::ChannelCap::kForward, kMaxForwardChannels, "forwarding channels"},
    {CSSHUser::ChannelCap::kListener, kMaxForwardListeners, "forward listeners"},
};

// Goes by the channel's dynamic type: whatever is not a forward counts against the session limit.
CSSHUser::ChannelCap CapOf(const CSSH2Channel& channel) {
  const auto* forward = dynamic_cast<const CSSH2ChannelForward*>(&channel);
  if (forward == nullptr) return CSSHUser::ChannelCap::kSession;
  return forward->IsListener() ? CSSHUser::ChannelCap::kListener : CSSHUser::ChannelCap::kForward;
}

}  // namespace

size_t CSSHUser::CountChannels(ChannelCap cap) const {
  size_t count = 0;
  for (const auto& channel : m_channels) count += CapOf(*channel) == cap ? 1 : 0;
  // Closed forwards still writing to their targets hold their sockets.
  if (cap == ChannelCap::kForward) count += m_draining.size();
  return count;
}

// Ask this before the new channel joins m_channels: with a limit of 10, nine open channels pass
// and ten are refused. A refusal is logged here, so the caller need not log it again.
bool CSSHUser::ChannelRoom(ChannelCap cap, std::string_view what) {
  for (const CapRow& row : kCaps) {
    if (row.cap != cap || CountChannels(cap) < row.limit) continue;
    SessionLog(5, std::string(what) + ": " + std::to_string(row.limit) + " " + row.noun +
                      " open on this connection");
    return false;
  }
  return true;
}

// Adds up the pending output of the SFTP channels alone; output waiting on other channels is left
// out.
size_t CSSHUser::QueuedSftpReplies() const {
  size_t bytes = 0;
  for (const auto& channel : m_channels) {
    if (dynamic_cast<const CSSH2ChannelSftp*>(channel.get()) != nullptr)
      bytes += channel->OutputPending();
  }
  return bytes;
}

// A login that takes exactly the limit is already too late, since only a shorter time returns
// early. The steady clock keeps changes to the system time from moving the deadline.
void CSSHUser::CheckLoginTime(std::chrono::steady_clock::time_point now) {
  if (IsAuthenticated() || m_closeRequested) return;
  if (now - m_created < m_server.GetSettings().loginTimeLimit) return;
  SessionLog(5, "Login time limit exceeded...");
  static_cast<void>(ProtocolDisconnect("Login time limit exceeded..."));
}

}  // namespace ssh
