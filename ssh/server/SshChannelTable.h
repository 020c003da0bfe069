#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ssh/server/CSSH2Channel.h"
#include "ssh/server/SessionLimits.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/CSocketEventQueue.h"

namespace ssh {

class CSSHUser;
class CSSH2ChannelForward;

// The connection protocol of a session (RFC 4254): its channel table (ids never reused, lookup,
// opening and dropping), the client's channel and global messages, channel requests, the output
// pump within each channel's remote window and packet size, the end steps of a channel, and the
// caps of one connection. The session owns it; everything runs on the connection thread.
//
// Message handlers read the rest of the message after its number from the session's packet
// layer; 1 goes on, 0 ends the current read.
class SshChannelTable {
public:
  explicit SshChannelTable(CSSHUser& session) : session_(session) {}
  ~SshChannelTable() { CloseAll(); }
  SshChannelTable(const SshChannelTable&) = delete;
  SshChannelTable& operator=(const SshChannelTable&) = delete;

  // --- The client's messages ---
  int GlobalRequest();
  int Open();
  int OpenConfirmation();
  int OpenFailure();
  int WindowAdjust();
  int Data();
  int Eof();
  int Close();
  int Request();

  // --- The table ---
  // The first open channel whose local id is `id`, or null.
  [[nodiscard]] CSSH2Channel* FindByLocalId(uint32_t id) const;
  // Gives the channel the next local id (never reused) and the session as owner, and appends it.
  CSSH2Channel& Add(std::unique_ptr<CSSH2Channel> channel);
  // Removes the channel from the table; it is deleted once the current event is over.
  void Drop(CSSH2Channel& channel);
  // Deletes every channel.
  void CloseAll();

  // --- Output and input ---
  // Sends queued channel output within each channel's remote window and packet size, then the
  // end steps of ending channels; tells channels whose output found room. Waits while a key
  // exchange runs or the transport holds much unsent output.
  void PumpOutput();
  // A key exchange has ended: window and channel output held back during it go out now.
  void KexEnded();
  // Grants the client `bytes` more window; false (nothing sent) while keys are exchanged, when
  // only key-exchange messages may be sent.
  [[nodiscard]] bool SendWindowAdjust(CSSH2Channel& channel, uint32_t bytes);
  // After the messages of a read and after socket events: channels with input or a pending EOF
  // handle them, dropped channels are deleted.
  void ProcessInput();
  // Data or an EOF of the client waits for ProcessInput.
  [[nodiscard]] bool InputPending() const { return inputPending_; }
  // The event queue that forwarding sockets join.
  CSocketEventQueue& Events() { return events_; }

  // --- Caps of the connection (SessionLimits.h) ---
  enum class Cap { kSession, kForward, kListener };
  // True when one more channel of the kind fits; else logs "`what`: N ... open" and false.
  [[nodiscard]] bool Room(Cap cap, std::string_view what);
  // The SFTP handles and listing bytes of the connection's SFTP channels.
  SessionTally& Tally() { return tally_; }
  // Bytes of SFTP replies queued on all channels.
  [[nodiscard]] size_t QueuedSftpReplies() const;

private:
  // The session's packet layer, which the handlers read and build messages in.
  [[nodiscard]] CSSHPacketLayer& Packets() const;
  int ForwardRequest(bool wantReply);
  int CancelForwardRequest(bool wantReply);
  int OpenDirectTcpip(uint32_t sender, uint32_t window, uint32_t maxPacket);
  // CHANNEL_OPEN_FAILURE with the reason code and text; 1, or 0 when sending failed.
  int SendOpenFailure(uint32_t sender, uint32_t reason, std::string_view text);
  // CHANNEL_FAILURE or CHANNEL_SUCCESS for a channel number; 1, or 0 when sending failed.
  int Reply(uint8_t message, uint32_t recipient);
  int RequestReply(bool success);
  int ExecOrSubsystem(CSSH2Channel& channel, bool exec, bool wantReply);
  [[nodiscard]] size_t Count(Cap cap) const;
  // Replaces the channel in the table by `next`, which takes over its state; the new one.
  CSSH2Channel& Replace(CSSH2Channel& old, std::unique_ptr<CSSH2Channel> next);
  // Sends what the channel's output and end steps allow now; true when anything went out.
  bool Pump(CSSH2Channel& channel);
  bool SendEnd(CSSH2Channel& channel);
  // Hands the channel its input and, once all is consumed, the client's EOF; 0 ends the session.
  int HandInput(CSSH2Channel& channel);
  // The "forwarded-tcpip" channel of that local id awaiting the client's answer, or null.
  [[nodiscard]] CSSH2ChannelForward* FindOffered(uint32_t localId) const;

  CSSHUser& session_;
  // Declared before the channels, whose sockets and SFTP work count in them, so that they
  // outlive them.
  CSocketEventQueue events_;
  SessionTally tally_;
  std::vector<std::unique_ptr<CSSH2Channel>> channels_;  // in order of opening
  std::vector<std::unique_ptr<CSSH2Channel>> dropped_;   // deleted after the current event
  std::vector<std::unique_ptr<CSSH2Channel>> draining_;  // closed forwards writing their rest
  uint32_t nextId_ = 0;
  bool pumping_ = false;
  bool inputPending_ = false;
};

}  // namespace ssh
