/*
 * Holds one channel's byte queues, windows and end state, and leaves the sending to the owner's
 * channel table. Client data enters through TakeData, which charges the window, and leaves through
 * ConsumeInput, which may give window back. Output goes the other way: Write queues it and asks
 * the table to pump. Finish and EndOutput set flags and pump too, so queued bytes can still go out
 * before the end.
 */
#include "ssh/server/CSSH2Channel.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "text/ProtocolText.h"

namespace ssh {

CSSH2Channel::CSSH2Channel(CSSHUser* owner) : owner_(owner) {}

CSSH2Channel::~CSSH2Channel() = default;

int CSSH2Channel::OnReceive() {
  if (owner_ != nullptr) {
    owner_->TraceLine("SSH2Channel::OnReceive, inlen = " + std::to_string(input_.GetLength()) +
                      "\r\n");
  }
  return 1;
}

int CSSH2Channel::OnEof() {
  return Close();
}

// The granted window and the unread input move together, because GiveBackWindow adds them up.
// Queued output and the ending flags are not taken over.
void CSSH2Channel::TakeOver(CSSH2Channel& old) {
  owner_ = old.owner_;
  localId_ = old.localId_;
  remoteId_ = old.remoteId_;
  type_ = old.type_;
  command_ = old.command_;
  localWindow_ = old.localWindow_;
  remoteWindow_ = old.remoteWindow_;
  remoteMaxPacket_ = old.remoteMaxPacket_;
  input_.Clear();
  input_.Append(old.input_.Unread());
  eofReceived_ = old.eofReceived_;
}

bool CSSH2Channel::GrowRemoteWindow(uint32_t bytes) {
  // Compared with the room left, since the sum itself could wrap: at 4294967290 a grant of 5 fits
  // and one of 6 is refused.
  if (bytes > std::numeric_limits<uint32_t>::max() - remoteWindow_) return false;
  remoteWindow_ += bytes;
  return true;
}

bool CSSH2Channel::TakeData(std::span<const uint8_t> data) {
  if (data.size() > localWindow_) return false;
  localWindow_ -= static_cast<uint32_t>(data.size());
  input_.Append(data);
  return true;
}

void CSSH2Channel::ConsumeInput(size_t n) {
  const auto taken = static_cast<uint32_t>(std::min<size_t>(n, input_.GetLength()));
  input_.Consume(taken);
  GiveBackWindow();
}

void CSSH2Channel::GiveBackWindow() {
  // The window given back keeps granted plus buffered bytes within one channel window; it goes
  // out once half a window can be given.
  const uint32_t held = localWindow_ + input_.GetLength();
  if (held >= kChannelWindow) return;
  const uint32_t room = kChannelWindow - held;
  // With 60000 bytes granted and none buffered, the room is 71072 and is offered; with 70000 it is
  // 61072, under 65536, and waits. The window counts as grown only when the message was sent.
  if (room < kChannelWindow / 2 || owner_ == nullptr || closeSent_) return;
  if (owner_->Channels().SendWindowAdjust(*this, room)) localWindow_ += room;
}

bool CSSH2Channel::Write(std::span<const uint8_t> data) {
  if (OutputEnded() || closeSent_) return false;
  output_.Append(data);
  if (owner_ != nullptr) owner_->Channels().PumpOutput();
  return true;
}

bool CSSH2Channel::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void CSSH2Channel::Finish(std::optional<uint32_t> exitStatus) {
  // The first call settles the exit status; a later one cannot change it.
  if (ending_ || closeSent_) return;
  ending_ = true;
  exitStatus_ = exitStatus;
  if (owner_ != nullptr) owner_->Channels().PumpOutput();
}

void CSSH2Channel::EndOutput() {
  if (OutputEnded() || closeSent_) return;
  outputEnded_ = true;
  if (owner_ != nullptr) owner_->Channels().PumpOutput();
}

int CSSH2Channel::Close() {
  Finish();
  return 1;
}

void CSSH2Channel::LogLine(std::string_view text, int level) const {
  if (level == 0 || owner_ == nullptr) return;
  owner_->SessionLog(level, NeutralizeClientText(text));
}

session::FileArea& CSSH2Channel::Area() const {
  return owner_->Area();
}

session::AreaReach CSSH2Channel::ResolvePath(session::FileOp op,
                                             std::string_view clientPath) const {
  if (owner_ == nullptr || clientPath.size() > kMaxChannelPath) {
    session::AreaReach refused;
    refused.error = ENAMETOOLONG;
    return refused;
  }
  session::ReachOptions options;
  options.virtualFolders = &owner_->Server().VirtualFolders();
  options.virtualEntry = session::VirtualEntry::kAnyComponent;
  return owner_->Area().Reach(op, clientPath, options);
}

}  // namespace ssh
