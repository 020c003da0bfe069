// The channel table of a session: ids, output pump within the windows, the orderly end of a
// channel and the client's CLOSE.
#include "ssh/server/SshChannelTable.h"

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

CSSHPacketLayer& SshChannelTable::Packets() const {
  return session_.Packets();
}

// Takes the number this server gave out. Channels that are not open are skipped, and those moved
// to draining_ or dropped_ are no longer found.
CSSH2Channel* SshChannelTable::FindByLocalId(uint32_t id) const {
  for (const auto& channel : channels_) {
    if (channel->IsOpen() && channel->LocalId() == id) return channel.get();
  }
  return nullptr;
}

// The counterpart of FindByLocalId for forwards whose offer the client has yet to answer.
CSSH2ChannelForward* SshChannelTable::FindOffered(uint32_t localId) const {
  for (const auto& channel : channels_) {
    auto* forward = dynamic_cast<CSSH2ChannelForward*>(channel.get());
    if (forward != nullptr && forward->Offered() && forward->LocalId() == localId) return forward;
  }
  return nullptr;
}

// Takes ownership and overwrites the local id with the next number, so a dropped channel's number
// is not handed to its successor. The returned reference survives growth of the vector, which
// holds only pointers.
CSSH2Channel& SshChannelTable::Add(std::unique_ptr<CSSH2Channel> channel) {
  channel->SetOwner(&session_);
  channel->SetIds(nextId_++, channel->RemoteId());
  channels_.push_back(std::move(channel));
  return *channels_.back();
}

// Parks the channel in dropped_ instead of destroying it, since the caller may still be inside one
// of its methods or hold a reference. ProcessInput frees it later. A channel not in the table is
// left alone.
void SshChannelTable::Drop(CSSH2Channel& channel) {
  const auto it = std::find_if(channels_.begin(), channels_.end(),
                               [&](const auto& c) { return c.get() == &channel; });
  if (it == channels_.end()) return;
  dropped_.push_back(std::move(*it));
  channels_.erase(it);
}

// Destroys the channels at once, unlike Drop, so it must not be reached from inside a channel's
// own method.
void SshChannelTable::CloseAll() {
  while (!channels_.empty()) channels_.erase(channels_.begin());
  draining_.clear();
  dropped_.clear();
}

// `old` must be in the table. Its successor takes the same slot, so loops by index stay in step,
// and `old` lives on in dropped_ for callers that still refer to it.
CSSH2Channel& SshChannelTable::Replace(CSSH2Channel& old, std::unique_ptr<CSSH2Channel> next) {
  const auto it = std::find_if(channels_.begin(), channels_.end(),
                               [&](const auto& c) { return c.get() == &old; });
  next->TakeOver(old);
  dropped_.push_back(std::move(*it));
  *it = std::move(next);
  return **it;
}

// Window adjusts and channel data are held back during a key exchange; this makes up for both once
// it is over.
void SshChannelTable::KexEnded() {
  for (const auto& channel : channels_) channel->GiveBackWindow();
  PumpOutput();
}

// False means the key exchange held the message back and the bytes are still owed to the client.
// True does not tell whether the send succeeded.
bool SshChannelTable::SendWindowAdjust(CSSH2Channel& channel, uint32_t bytes) {
  if (session_.Transport().KexInProgress()) return false;
  Packets().StartPacket(SSH_MSG_CHANNEL_WINDOW_ADJUST);
  Packets().PutInt(channel.RemoteId());
  Packets().PutInt(bytes);
  static_cast<void>(session_.SendMessage());
  return true;
}

// Sends queued output in packets bounded by both sides' packet limits and the client's window.
// With 100000 bytes queued, a window of 50000 and a packet limit of 32768, it sends 32768 and then
// 17232 bytes and stops. Returns whether anything was sent.
bool SshChannelTable::Pump(CSSH2Channel& channel) {
  bool sent = false;
  CSSHBuffer& output = channel.OutputBuffer();
  while (output.GetLength() != 0 && channel.RemoteWindow() != 0 && !channel.CloseSent()) {
    if (Packets().Output().GetLength() > kMaxTransportBacklog || session_.CloseRequested())
      return sent;
    uint32_t n = output.GetLength();
    // A client limit of 0 is taken as no limit; otherwise n would be 0 and the loop would never
    // advance.
    if (channel.RemoteMaxPacket() != 0) n = std::min(n, channel.RemoteMaxPacket());
    n = std::min({n, channel.RemoteWindow(), kChannelMaxPacket});
    Packets().StartPacket(SSH_MSG_CHANNEL_DATA);
    Packets().PutInt(channel.RemoteId());
    Packets().PutString(output.GetData(), n);
    if (!session_.SendMessage()) return sent;
    session_.Socket().AddBytesSent(n);
    // Window and buffer are charged only after the send succeeded, so a failed packet leaves its
    // bytes queued.
    channel.SpendRemoteWindow(n);
    output.Consume(n);
    sent = true;
  }
  if (channel.OutputEnded() && output.GetLength() == 0 && !channel.CloseSent())
    sent = SendEnd(channel) || sent;
  return sent;
}

// Keeps the order exit status, EOF, CLOSE. EOF is marked before it is sent and so is tried only
// once. A channel that is not Ending() stops after EOF and can still receive.
bool SshChannelTable::SendEnd(CSSH2Channel& channel) {
  bool sent = false;
  if (!channel.EofSent()) {
    if (const std::optional<uint32_t>& status = channel.ExitStatus()) {
      Packets().StartPacket(SSH_MSG_CHANNEL_REQUEST);
      Packets().PutInt(channel.RemoteId());
      Packets().PutCString("exit-status");
      Packets().PutByte(0);
      Packets().PutInt(*status);
      if (!session_.SendMessage()) return false;
    }
    channel.MarkEofSent();
    Packets().StartPacket(SSH_MSG_CHANNEL_EOF);
    Packets().PutInt(channel.RemoteId());
    if (!session_.SendMessage()) return false;
    sent = true;
  }
  if (!channel.Ending()) return sent;
  channel.MarkCloseSent();
  Packets().StartPacket(SSH_MSG_CHANNEL_CLOSE);
  Packets().PutInt(channel.RemoteId());
  return session_.SendMessage();
}

// Goes round all open channels until a full round makes no progress. pumping_ turns away nested
// calls, which a channel could cause from OnOutputRoom.
void SshChannelTable::PumpOutput() {
  if (pumping_ || session_.Transport().KexInProgress() || !session_.IsAuthenticated()) return;
  pumping_ = true;
  bool progress = true;
  while (progress && !session_.CloseRequested()) {
    progress = false;
    // By index: a channel told of room may open or drop channels.
    for (size_t i = 0; i < channels_.size(); ++i) {
      CSSH2Channel& channel = *channels_[i];
      if (!channel.IsOpen()) continue;
      if (Pump(channel)) progress = true;
      if (!channel.OutputEnded() && !channel.CloseSent() && channel.HasOutputRoom()) {
        // New output, or its end, counts as progress, so a channel that refills its buffer is
        // pumped again in this call. Should OnOutputRoom drop the channel, it still exists in
        // dropped_ and can be read here.
        const size_t before = channel.OutputPending();
        channel.OnOutputRoom();
        if (channel.OutputPending() != before || channel.OutputEnded()) progress = true;
      }
    }
  }
  pumping_ = false;
}

// Gives the channel its queued input and then, once that is empty, its EOF, a single time. Returns
// 0 only when the channel itself did, which asks for the end of the connection.
int SshChannelTable::HandInput(CSSH2Channel& channel) {
  if (!channel.Input().empty() && channel.OnReceive() == 0) return 0;
  if (!channel.EofReceived() || channel.EofHandled() || !channel.Input().empty()) return 1;
  channel.MarkEofHandled();
  return channel.OnEof();
}

void SshChannelTable::ProcessInput() {
  // Cleared before any input is handed over, so a request for another round made meanwhile is
  // kept.
  inputPending_ = false;
  for (size_t i = 0; i < channels_.size() && !session_.CloseRequested(); ++i) {
    if (HandInput(*channels_[i]) == 0) {
      session_.RequestClose();
      break;
    }
  }
  // Closed forwards still writing the client's last data to their targets.
  for (size_t i = 0; i < draining_.size();) {
    (void)HandInput(*draining_[i]);
    // i moves on only past a channel that stays; after an erase the next one has slid into its
    // place.
    if (!draining_[i]->Input().empty()) {
      ++i;
      continue;
    }
    dropped_.push_back(std::move(draining_[i]));
    draining_.erase(draining_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  PumpOutput();
  // Freed last, when this function no longer uses any reference to a channel.
  dropped_.clear();
}

// Answers the client's CLOSE with ours unless that was already sent, then removes the channel. A
// CLOSE for an unknown channel is ignored without a reply.
int SshChannelTable::Close() {
  const uint32_t recipient = Packets().GetInt();
  if (Packets().Incoming().Truncated()) return session_.ProtocolDisconnect("Bad channel close");
  CSSH2Channel* channel = FindByLocalId(recipient);
  if (channel == nullptr) return 1;
  // Data and EOF that came with the CLOSE are handed over before the channel goes.
  if (HandInput(*channel) == 0) return 0;
  if (!channel->CloseSent()) {
    channel->MarkCloseSent();
    Packets().StartPacket(SSH_MSG_CHANNEL_CLOSE);
    Packets().PutInt(channel->RemoteId());
    if (!session_.SendMessage()) return 0;
  }
  // A forward whose target cannot take the rest yet goes on writing it after the CLOSE.
  const bool draining = channel->Type() == ChannelType::kForward && !channel->Input().empty();
  Drop(*channel);
  if (draining) {
    // Drop has just put this channel at the back of dropped_; it is moved on to draining_ so that
    // ProcessInput does not free it with input left.
    draining_.push_back(std::move(dropped_.back()));
    dropped_.pop_back();
  }
  return 1;
}

}  // namespace ssh
