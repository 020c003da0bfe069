// The channel table of a session: ids, output pump within the windows, the orderly end of a
// channel and the client's CLOSE.
#include <algorithm>

#include "ssh/server/CSSH2ChannelForward.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshMessages.h"

namespace ssh {
namespace {

// Channel output waits while the transport holds this much unsent.
constexpr uint32_t kMaxTransportBacklog = 1024 * 1024;

}  // namespace

// A channel that is not open is skipped even when its id matches. The client's answers to an
// offered open therefore go through FindOfferedChannel, which asks for Offered() instead.
CSSH2Channel* CSSHUser::FindChannelByLocalId(uint32_t id) const {
  for (const auto& channel : m_channels) {
    if (channel->IsOpen() && channel->LocalId() == id) return channel.get();
  }
  return nullptr;
}

CSSH2Channel* CSSHUser::FindChannelByRemoteId(uint32_t id) const {
  for (const auto& channel : m_channels) {
    if (channel->IsOpen() && channel->RemoteId() == id) return channel.get();
  }
  return nullptr;
}

CSSH2ChannelForward* CSSHUser::FindOfferedChannel(uint32_t localId) const {
  for (const auto& channel : m_channels) {
    auto* forward = dynamic_cast<CSSH2ChannelForward*>(channel.get());
    if (forward != nullptr && forward->Offered() && forward->LocalId() == localId) return forward;
  }
  return nullptr;
}

size_t CSSHUser::GetChannelCount() const {
  return m_channels.size();
}

std::optional<ChannelType> CSSHUser::GetChannelType(size_t index) const {
  if (index >= m_channels.size()) return std::nullopt;
  return m_channels[index]->Type();
}

// The caller sets the remote id beforehand; SetIds keeps it and replaces the local one with the
// next number of the counter. The returned reference outlives growth of the table, because the
// vector holds pointers.
CSSH2Channel& CSSHUser::AddChannel(std::unique_ptr<CSSH2Channel> channel) {
  channel->SetOwner(this);
  channel->SetIds(m_nextChannelId++, channel->RemoteId());
  m_channels.push_back(std::move(channel));
  return *m_channels.back();
}

// The channel is parked in m_dropped, not destroyed, so a method of it that is still on the call
// stack can finish. Erasing moves the later channels down one index. A channel that is not in the
// table is left alone.
void CSSHUser::DropChannel(CSSH2Channel& channel) {
  const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                               [&](const auto& c) { return c.get() == &channel; });
  if (it == m_channels.end()) return;
  m_dropped.push_back(std::move(*it));
  m_channels.erase(it);
}

// Destroys the parked channels, so it must run when none of their methods is on the stack.
void CSSHUser::SweepChannels() {
  m_dropped.clear();
}

// Unlike DropChannel this destroys the channels at once, so it must not be reached from inside one
// of their methods.
void CSSHUser::CloseAllChannels() {
  while (!m_channels.empty()) m_channels.erase(m_channels.begin());
  m_draining.clear();
  m_dropped.clear();
}

// The old channel must be in the table. The new one takes over its state while both exist and then
// gets the same slot, so loops that run by index stay in step; the old object lives on until the
// next sweep.
CSSH2Channel& CSSHUser::ReplaceChannel(CSSH2Channel& old, std::unique_ptr<CSSH2Channel> next) {
  const auto it = std::find_if(m_channels.begin(), m_channels.end(),
                               [&](const auto& c) { return c.get() == &old; });
  next->TakeOver(old);
  m_dropped.push_back(std::move(*it));
  *it = std::move(next);
  return **it;
}

// Looks up the client's number for the channel, where SendBytes takes the server's own.
bool CSSHUser::WriteChannel(uint32_t remoteId, std::span<const uint8_t> data) {
  CSSH2Channel* channel = FindChannelByRemoteId(remoteId);
  return channel != nullptr && channel->Write(data);
}

bool CSSHUser::SendBytes(uint32_t localId, std::span<const uint8_t> data) {
  CSSH2Channel* channel = FindChannelByLocalId(localId);
  return channel != nullptr && channel->Write(data);
}

// No value means no such open channel; an empty vector means that nothing is waiting. A max of 0
// takes everything: with 10 bytes waiting, 4 gives 4 and 0 gives 10.
std::optional<std::vector<uint8_t>> CSSHUser::ReceiveBytes(uint32_t localId, size_t max) {
  CSSH2Channel* channel = FindChannelByLocalId(localId);
  if (channel == nullptr) return std::nullopt;
  const std::span<const uint8_t> input = channel->Input();
  const size_t n = max == 0 ? input.size() : std::min(max, input.size());
  // Copied before ConsumeInput, since the span is a view of the channel's own input.
  std::vector<uint8_t> taken(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  channel->ConsumeInput(n);
  return taken;
}

// Channel messages may not be sent during a key exchange, so false tells the caller to keep the
// credit and try later. True does not promise that the send succeeded.
bool CSSHUser::SendWindowAdjust(CSSH2Channel& channel, uint32_t bytes) {
  if (KexInProgress()) return false;
  m_packets.StartPacket(SSH_MSG_CHANNEL_WINDOW_ADJUST);
  m_packets.PutInt(channel.RemoteId());
  m_packets.PutInt(bytes);
  static_cast<void>(SendMessage());
  return true;
}

// Sends queued output until the queue, the client's window or the transport's room runs out. The
// result says whether anything went out, which keeps the loop in PumpChannelOutput going.
bool CSSHUser::PumpChannel(CSSH2Channel& channel) {
  bool sent = false;
  CSSHBuffer& output = channel.OutputBuffer();
  while (output.GetLength() != 0 && channel.RemoteWindow() != 0 && !channel.CloseSent()) {
    if (m_packets.Output().GetLength() > kMaxTransportBacklog || m_closeRequested) return sent;
    uint32_t n = output.GetLength();
    // A maximum of 0 counts as no limit; taken literally it would make n 0 and the loop would
    // never advance. With 50000 queued, a maximum of 32768 and a window of 40000, the packets are
    // 32768 and 7232 bytes, if kChannelMaxPacket allows them, and 10000 bytes wait.
    if (channel.RemoteMaxPacket() != 0) n = std::min(n, channel.RemoteMaxPacket());
    n = std::min({n, channel.RemoteWindow(), kChannelMaxPacket});
    m_packets.StartPacket(SSH_MSG_CHANNEL_DATA);
    m_packets.PutInt(channel.RemoteId());
    m_packets.PutString(output.GetData(), n);
    // On failure the window and the queue are still untouched, so no byte is counted as sent.
    if (!SendMessage()) return sent;
    m_socket->AddBytesSent(n);
    channel.SpendRemoteWindow(n);
    output.Consume(n);
    sent = true;
  }
  // The end waits for an empty queue, otherwise EOF would overtake data held back by the window.
  if (channel.OutputEnded() && output.GetLength() == 0 && !channel.CloseSent())
    sent = SendChannelEnd(channel) || sent;
  return sent;
}

// Works in two stages and may be called again: exit status and EOF go out once, guarded by
// EofSent, and CLOSE follows only when the channel is Ending.
bool CSSHUser::SendChannelEnd(CSSH2Channel& channel) {
  bool sent = false;
  if (!channel.EofSent()) {
    if (const std::optional<uint32_t>& status = channel.ExitStatus()) {
      m_packets.StartPacket(SSH_MSG_CHANNEL_REQUEST);
      m_packets.PutInt(channel.RemoteId());
      m_packets.PutCString("exit-status");
      // The want-reply flag is off, so the client sends no answer to this request.
      m_packets.PutByte(0);
      m_packets.PutInt(*status);
      if (!SendMessage()) return false;
    }
    channel.MarkEofSent();
    m_packets.StartPacket(SSH_MSG_CHANNEL_EOF);
    m_packets.PutInt(channel.RemoteId());
    if (!SendMessage()) return false;
    sent = true;
  }
  if (!channel.Ending()) return sent;
  channel.MarkCloseSent();
  m_packets.StartPacket(SSH_MSG_CHANNEL_CLOSE);
  m_packets.PutInt(channel.RemoteId());
  return SendMessage();
}

// Goes round all channels until a full pass neither sends nor gains output. A nested call made
// from OnOutputRoom returns at once through m_pumping; the outer loop notices the change in
// OutputPending and makes another pass.
void CSSHUser::PumpChannelOutput() {
  if (m_pumping || KexInProgress() || !m_authenticated) return;
  m_pumping = true;
  bool progress = true;
  while (progress && !m_closeRequested) {
    progress = false;
    // By index: a channel told of room may open or drop channels.
    for (size_t i = 0; i < m_channels.size(); ++i) {
      CSSH2Channel& channel = *m_channels[i];
      if (!channel.IsOpen()) continue;
      if (PumpChannel(channel)) progress = true;
      if (!channel.OutputEnded() && !channel.CloseSent() && channel.HasOutputRoom()) {
        const size_t before = channel.OutputPending();
        channel.OnOutputRoom();
        if (channel.OutputPending() != before || channel.OutputEnded()) progress = true;
      }
    }
  }
  m_pumping = false;
}

// Returns 0 when the session has to end. EOF is passed on once, and only after the channel has
// consumed all its input, so a slow reader sees its data first.
int CSSHUser::HandInput(CSSH2Channel& channel) {
  if (!channel.Input().empty() && channel.OnReceive() == 0) return 0;
  if (!channel.EofReceived() || channel.EofHandled() || !channel.Input().empty()) return 1;
  channel.MarkEofHandled();
  return channel.OnEof();
}

void CSSHUser::ProcessChannelInput() {
  // Cleared before the work, so that data marked pending during it is not forgotten.
  m_channelDataPending = false;
  for (size_t i = 0; i < m_channels.size() && !m_closeRequested; ++i) {
    if (HandInput(*m_channels[i]) == 0) {
      RequestClose();
      break;
    }
  }
  // Closed forwards still writing the client's last data to their targets.
  for (size_t i = 0; i < m_draining.size();) {
    (void)HandInput(*m_draining[i]);
    if (!m_draining[i]->Input().empty()) {
      ++i;
      continue;
    }
    // The erase moves the next channel into index i, which is why i does not advance here.
    m_dropped.push_back(std::move(m_draining[i]));
    m_draining.erase(m_draining.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Input may have produced output, so pumping follows it. The sweep comes last, when the loops
  // above hold no channel any more.
  PumpChannelOutput();
  SweepChannels();
}

int CSSHUser::ChannelClose() {
  const uint32_t recipient = m_packets.GetInt();
  if (m_packets.Incoming().Truncated()) return ProtocolDisconnect("Bad channel close");
  CSSH2Channel* channel = FindChannelByLocalId(recipient);
  if (channel == nullptr) return 1;
  // Data and EOF that came with the CLOSE are handed over before the channel goes.
  if (HandInput(*channel) == 0) return 0;
  // If the server has already sent its CLOSE, the client's message is the answer to it and gets no
  // second one.
  if (!channel->CloseSent()) {
    channel->MarkCloseSent();
    m_packets.StartPacket(SSH_MSG_CHANNEL_CLOSE);
    m_packets.PutInt(channel->RemoteId());
    if (!SendMessage()) return 0;
  }
  // A forward whose target cannot take the rest yet goes on writing it after the CLOSE.
  const bool draining = channel->Type() == ChannelType::kForward && !channel->Input().empty();
  DropChannel(*channel);
  if (draining) {
    // DropChannel has just put this channel at the back of m_dropped; taking it out again saves it
    // from the next sweep.
    m_draining.push_back(std::move(m_dropped.back()));
    m_dropped.pop_back();
  }
  return 1;
}

}  // namespace ssh
