// What one connection may hold: its channels, forward listeners and queued SFTP replies.
#include "ssh/server/SshChannelTable.h"

#include <string>

#include "ssh/server/CSSH2ChannelForward.h"
#include "ssh/server/CSSH2ChannelSftp.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"

namespace ssh {
namespace {

struct CapRow {
  SshChannelTable::Cap cap;
  size_t limit;
  const char* noun;
};

constexpr CapRow kCaps[] = {
    {SshChannelTable::Cap::kSession, kMaxSessionChannels, "session channels"},
    {SshChannelTable::Cap::kForward, kMaxForwardChannels, "forwarding channels"},
    {SshChannelTable::Cap::kListener, kMaxForwardListeners, "forward listeners"},
};

// A channel that is not a forward falls under the session limit, whatever request it has served.
SshChannelTable::Cap CapOf(const CSSH2Channel& channel) {
  const auto* forward = dynamic_cast<const CSSH2ChannelForward*>(&channel);
  if (forward == nullptr) return SshChannelTable::Cap::kSession;
  return forward->IsListener() ? SshChannelTable::Cap::kListener : SshChannelTable::Cap::kForward;
}

}  // namespace

// Walks the table on each call, so no counter has to be kept in step with Add, Drop and Replace.
// Channels parked in dropped_ no longer count.
size_t SshChannelTable::Count(Cap cap) const {
  size_t count = 0;
  for (const auto& channel : channels_) count += CapOf(*channel) == cap ? 1 : 0;
  // Closed forwards still writing to their targets hold their sockets.
  if (cap == Cap::kForward) count += draining_.size();
  return count;
}

// Call it before adding a channel: with a limit of 10 the tenth still gets in and the eleventh
// does not. It only logs the refusal; the caller has to answer the client.
bool SshChannelTable::Room(Cap cap, std::string_view what) {
  for (const CapRow& row : kCaps) {
    if (row.cap != cap || Count(cap) < row.limit) continue;
    session_.SessionLog(5, std::string(what) + ": " + std::to_string(row.limit) + " " + row.noun +
                               " open on this connection");
    return false;
  }
  return true;
}

// Sums the pending output of the SFTP channels still in the table, computed afresh on each call.
size_t SshChannelTable::QueuedSftpReplies() const {
  size_t bytes = 0;
  for (const auto& channel : channels_) {
    if (dynamic_cast<const CSSH2ChannelSftp*>(channel.get()) != nullptr)
      bytes += channel->OutputPending();
  }
  return bytes;
}

}  // namespace ssh
