#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WakeEvent.h"
#include "session/FileArea.h"
#include "session/SessionUser.h"
#include "ssh/server/CSSH2Channel.h"
#include "ssh/server/SessionLimits.h"
#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/CSSHPacketLayer.h"
#include "ssh/transport/CSimpleSocketCallback.h"
#include "ssh/transport/CSocketEventQueue.h"
#include "ssh/transport/KexNegotiation.h"
#include "ssh/transport/SecureBytes.h"
#include "ssh/transport/cryptoDH.h"

namespace ssh {

class CSSHDCom;
class CSSHUser;
class CSSH2ChannelForward;

// The session's socket hands its read and write events to the session.
template <>
struct SocketCallbackEvents<CSSHUser> {
  static void OnReceive(CSSHUser& session, int error, CSimpleSocketCallback<CSSHUser>& socket);
  static void OnSend(CSSHUser& session, int error, CSimpleSocketCallback<CSSHUser>& socket);
};

// Session states, with their texts.
inline constexpr int kStateDisconnected = 0;
inline constexpr int kStateConnecting = 1;
inline constexpr int kStateProcessing = 2;
inline constexpr int kStateIdle = 3;
inline constexpr int kStateSending = 4;
inline constexpr int kStateReceiving = 5;
[[nodiscard]] const char* SessionStateText(int state);

// Why a session is refused when it starts, in the order the connection thread checks.
enum class SessionLimit {
  kTooManyUsers = 0,
  kTooManyForAddress = 1,
  kTooManyConnections = 2,
  kReverseLookup = 3
};

// What a session is doing, shown in the activity list; back to kNone after 5 s without activity.
enum class SessionAction {
  kNone,
  kLogin,
  kListing,
  kDownload,
  kUpload,
  kRemoveFolder,
  kDelete,
  kMakeFolder,
  kCopy
};

// The session object of one SSH connection. This part is its transport (RFC 4253): the
// identification lines, algorithm negotiation, key exchange and re-keys, NEWKEYS and EXT_INFO,
// the service request, disconnects, and the message loop that reads the socket and dispatches
// every message. Message order is enforced: before the first NEWKEYS only transport messages,
// during an exchange only its own messages, user authentication only after "ssh-userauth" was
// accepted, the connection protocol only after authentication; a violation ends the connection
// with a protocol-error DISCONNECT. Strict key exchange ("kex-strict-c-v00@openssh.com") is
// honoured. The user-authentication and connection-protocol handlers belong to the SSH server and
// are supplied by the derived session.
//
// Runs on the session's connection thread only, one call at a time.
class CSSHUser {
public:
  // Takes ownership of the accepted, non-blocking socket. `id` is unique among the server's
  // sessions since its start.
  CSSHUser(CSSHDCom& server, int fd, const sockaddr* peer, socklen_t peerLen, uint32_t id = 0);
  virtual ~CSSHUser();
  CSSHUser(const CSSHUser&) = delete;
  CSSHUser& operator=(const CSSHUser&) = delete;

  // --- Connection thread ---
  // Queues the server's identification line on the socket (the accept code, before the thread
  // starts).
  void SendIdentification();
  // The connection thread has started: reads are handled from now on.
  void Start() { m_notStarted = false; }
  // Reads what has arrived and handles every complete message.
  void OnReceive(int error, CSimpleSocketCallback<CSSHUser>& socket);
  // The socket can take data: sends the framed output still waiting.
  void OnSend(int error, CSimpleSocketCallback<CSSHUser>& socket);
  // Ends a connection whose identification line has not arrived within the server's limit.
  void CheckIdentificationTime(std::chrono::steady_clock::time_point now);
  // Ends a connection that has not logged in within the server's login time limit.
  void CheckLoginTime(std::chrono::steady_clock::time_point now);
  // Framed bytes wait for the socket to take them.
  [[nodiscard]] bool WantsToSend() { return m_packets.Output().GetLength() != 0; }
  // The connection thread ends the session when this is set.
  [[nodiscard]] bool CloseRequested() const { return m_closeRequested; }

  // --- Any thread ---
  // Asks the connection thread to end the session; it wakes at once.
  void Kick();
  [[nodiscard]] bool Kicked() const { return m_kicked.load(std::memory_order_acquire); }
  // Readable while a kick waits for the connection thread.
  [[nodiscard]] int WakeFd() const { return m_wake.Fd(); }
  void ClearWake() { m_wake.Clear(); }
  uint32_t Id() const { return m_id; }
  // Nothing sets a session's user key: every session counts under key 0.
  uint32_t UserKey() const { return 0; }
  const sockaddr_storage& PeerAddress() const { return m_peer; }
  const std::string& PeerText() const { return m_peerText; }
  SessionAction CurrentAction() const { return m_action.load(std::memory_order_relaxed); }
  void SetCurrentAction(SessionAction action) { m_action.store(action, std::memory_order_relaxed); }
  std::chrono::system_clock::time_point ConnectTime() const { return m_connectTime; }
  // The last time the connection thread saw the client or sent to it.
  std::chrono::steady_clock::time_point LastActivity() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_lastActivity.load(std::memory_order_relaxed)));
  }
  void NoteActivity(std::chrono::steady_clock::time_point when) {
    m_lastActivity.store(when.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // Connection thread: the no-transfer limit counts from here (the connect, then the end of
  // each transfer that left data, and the activity of a session moving data).
  std::chrono::steady_clock::time_point TransferReference() const { return m_transferReference; }
  void NoteTransfer(std::chrono::steady_clock::time_point when) { m_transferReference = when; }
  // Connection thread: the state follows the transfers. One the rights allow begins (4 upload,
  // 5 download), one is refused (3), one ends (back to 2; the no-transfer limit counts again
  // from now when it left data).
  void TransferBegins(bool upload);
  void TransferRefused();
  void TransferEnded(bool leftData);
  // Any thread, under the session list's outer lock: wakes a session that does not end by
  // shutting its socket down; its own thread still closes it and takes it off the list.
  void ShutdownSocket();

  // --- Connection thread: the ends of a session ---
  // The orderly end: DISCONNECT "Disconnecting" while the connection is alive and neither side
  // has sent one.
  void Disconnect();
  void DisconnectForLimit(SessionLimit reason, int activeThreads);
  void DisconnectLowResources();
  void DisconnectIdle();
  void DisconnectSessionTimeout();
  // A channel or request before a login: logs and ends the session; 0.
  int DisconnectNoUser();
  // A refused connection type: ends the session and, while automatic bans are on, bans the
  // client address for the domain's ban time; 1.
  int DisconnectNotAllowed();
  [[nodiscard]] bool DisconnectSent() const { return m_disconnectSent; }
  const std::string& LoginName() const { return m_loginName; }
  // Any thread: a copy of the login name.
  [[nodiscard]] std::string ShownLoginName() const;
  // The logged-in user's own limits (0: the server's): idle seconds, session minutes.
  int UserIdleTimeout() const { return m_user.idleTimeout; }
  int UserSessionLimit() const { return m_user.sessionTimeLimit; }
  // The user a login prepared: the session's once SUCCESS is sent.
  const session::SessionUser& User() const { return m_user; }
  // The logged-in user's record, which file work updates (quota use).
  CSUser& UserRecord() { return m_user.record; }
  // Failed and other password attempts of this session.
  int AuthFailures() const { return m_authFailures; }
  // Changes with every packet sent: a sign of activity.
  [[nodiscard]] uint32_t SendSequence() const { return m_packets.SendSequence(); }

  CSimpleSocketCallback<CSSHUser>& Socket() { return *m_socket; }
  CSSHPacketLayer& Packets() { return m_packets; }
  CSSHDCom& Server() { return m_server; }
  int State() const { return m_state.load(std::memory_order_relaxed); }
  void SetState(int state);

  // --- Transport handlers (1: go on with the next message, 0: end the current read) ---
  // The bytes of the received data the identification line used; 0 when the connection must
  // end (the socket is closed then). A line not yet complete uses every byte given.
  [[nodiscard]] int ExchangeIdentification(const uint8_t* bytes, uint32_t count);
  // Builds and sends the server's KEXINIT for the next exchange.
  void SendKexInit();
  // Negotiation against the client's KEXINIT (the payload after the message number).
  [[nodiscard]] int KexInit(std::span<const uint8_t> fields);
  // Answers the client's exchange message (30 or 32) with the reply and keys the pending
  // ciphers and MACs.
  [[nodiscard]] int KexDhReply(uint8_t message);
  [[nodiscard]] int ServiceRequest();
  [[nodiscard]] int DisconnectReceived();
  // Sends DISCONNECT with SSH_DISCONNECT_PROTOCOL_ERROR and the text and asks the connection
  // thread to end the session; 0.
  int ProtocolDisconnect(std::string_view text);
  [[nodiscard]] int NewKeys();
  // A session log line through the server object: "[address] [login] text", or
  // "[address] text" before a login; to the user's own log file once the login named one.
  void SessionLog(int level, std::string_view text);

  // --- For the SSH server's handlers ---
  // Frames and sends the message built in the packet layer. False when the output can no longer
  // be sent; the session is then ending.
  bool SendMessage();
  // A key exchange is under way: until it ends, only transport messages may be sent.
  [[nodiscard]] bool KexInProgress() const { return m_kexInitSent || m_kexPhase != KexPhase::kIdle; }
  const SecureBytes& SessionId() const { return m_sessionId; }
  // The user has authenticated: connection-protocol messages are accepted from now on.
  void MarkAuthenticated() { m_authenticated.store(true, std::memory_order_release); }
  [[nodiscard]] bool IsAuthenticated() const {
    return m_authenticated.load(std::memory_order_acquire);
  }
  // The login name the session log shows ("" before a login).
  void SetLoginName(std::string name);
  const std::string& ClientIdentification() const { return m_clientIdentification; }
  uint32_t DisconnectReason() const { return m_disconnectReason; }
  const std::string& DisconnectDescription() const { return m_disconnectDescription; }

  // --- Channels (connection protocol; connection thread) ---
  // The first open channel whose local (remote) id is `id`, or null.
  [[nodiscard]] CSSH2Channel* FindChannelByLocalId(uint32_t id) const;
  [[nodiscard]] CSSH2Channel* FindChannelByRemoteId(uint32_t id) const;
  [[nodiscard]] size_t GetChannelCount() const;
  // The type of the channel at that position of the table; nullopt outside it.
  [[nodiscard]] std::optional<ChannelType> GetChannelType(size_t index) const;
  // Gives the channel the next local id (never reused) and an owner, and appends it.
  CSSH2Channel& AddChannel(std::unique_ptr<CSSH2Channel> channel);
  // Removes the channel from the table; it is deleted once the current event is over.
  void DropChannel(CSSH2Channel& channel);
  // Deletes every channel.
  void CloseAllChannels();
  // Queues data on the channel with that remote id and pumps; false when there is none.
  bool WriteChannel(uint32_t remoteId, std::span<const uint8_t> data);
  // The send slot: queues data on the channel with that local id; false when there is none.
  bool SendBytes(uint32_t localId, std::span<const uint8_t> data);
  // The receive slot: takes up to `max` bytes (0: all) of the input of the channel with that
  // local id; nullopt when there is none.
  [[nodiscard]] std::optional<std::vector<uint8_t>> ReceiveBytes(uint32_t localId, size_t max);
  // Sends queued channel output within each channel's remote window and packet size, then the
  // end steps of ending channels; tells channels whose output found room. Waits while a key
  // exchange runs or the transport holds much unsent output.
  void PumpChannelOutput();
  // Grants the client `bytes` more window; false (nothing sent) while keys are exchanged, when
  // only key-exchange messages may be sent.
  [[nodiscard]] bool SendWindowAdjust(CSSH2Channel& channel, uint32_t bytes);
  // The event queue that forwarding sockets join.
  CSocketEventQueue& Events() { return m_events; }
  // --- Caps of the connection (SessionLimits.h) ---
  enum class ChannelCap { kSession, kForward, kListener };
  // True when one more channel of the kind fits; else logs "`what`: N ... open" and false.
  [[nodiscard]] bool ChannelRoom(ChannelCap cap, std::string_view what);
  // The SFTP handles and listing bytes of the connection's SFTP channels.
  SessionTally& Tally() { return m_tally; }
  // Bytes of SFTP replies queued on all channels.
  [[nodiscard]] size_t QueuedSftpReplies() const;
  // The user's file area, set up at login.
  session::FileArea& Area() { return m_area; }
  // A line to the server's trace file, when one is set.
  void TraceLine(std::string_view text) const { Trace(text); }
  // After the messages of a read and after socket events: channels with input or a pending EOF
  // handle them, dropped channels are deleted.
  void ProcessChannelInput();

protected:
  // --- The SSH server's handlers of user authentication and the connection protocol: the rest
  // of the message after its number is read from Packets(). 1 goes on, 0 ends the read. ---
  virtual int UserAuthRequest();
  int GlobalRequest();
  int ChannelOpen();
  int ChannelOpenConfirmation();
  int ChannelOpenFailure();
  int ChannelWindowAdjust();
  int ChannelData();
  int ChannelEof();
  int ChannelClose();
  int ChannelRequest();

  void SetChannelDataPending() { m_channelDataPending = true; }
  // User authentication, by method; each returns what UserAuthRequest returns.
  int PasswordAuth(const std::string& name, bool keyFirst);
  int PublicKeyAuth(const std::string& name);
  int MethodNotOffered(const std::string& name, std::string_view method);
  int AuthFailure(std::string_view methods, bool partial);
  int AuthSuccess(session::SessionUser&& user);
  // The file area of the user AuthSuccess took.
  void SetUpArea();
  int PasswordChangeRequest();
  // Ends the session with the text, which is logged too; 0.
  int AuthEnd(std::string_view text);
  // The methods a client may go on with.
  [[nodiscard]] std::string_view MethodList(bool mayUsePassword) const;

  // Sends DISCONNECT with the reason and description (empty language tag).
  void SendDisconnect(uint32_t reason, std::string_view description);
  // Ends the session: the connection thread closes it.
  void RequestClose() { m_closeRequested = true; }
  // The session has sent its own DISCONNECT: the socket is closed at the end of the read.
  void MarkClosed() { m_closed = true; }

private:
  enum class KexPhase {
    kIdle,           // no exchange: between NEWKEYS and the client's next KEXINIT
    kAwaitInit,      // the client's KEXINIT is in; its first exchange message is awaited
    kAwaitGexInit,   // the group-exchange group went out; KEX_DH_GEX_INIT is awaited
    kAwaitNewKeys,   // the reply went out; the client's NEWKEYS is awaited
  };
  // Which state a message number needs (see the class comment).
  enum class Gate { kTransport, kKex, kService, kUserAuth, kConnection, kOther };
  struct MessageRow;
  static const MessageRow* FindRow(uint8_t number);
  static Gate GateOf(uint8_t number);

  // One message of the loop: 1 goes on, 0 ends the read.
  int Dispatch(uint8_t number);
  // Why the message may not arrive now; nullptr when it may.
  const char* RefusalOf(uint8_t number, const MessageRow* row) const;
  int Unimplemented();
  // Connection protocol parts.
  struct RequestRow;
  int ForwardRequest(bool wantReply);
  int CancelForwardRequest(bool wantReply);
  int OpenDirectTcpip(uint32_t sender, uint32_t window, uint32_t maxPacket);
  // CHANNEL_OPEN_FAILURE with the reason code and text; 1, or 0 when sending failed.
  int OpenFailure(uint32_t sender, uint32_t reason, std::string_view text);
  [[nodiscard]] size_t CountChannels(ChannelCap cap) const;
  // CHANNEL_FAILURE or CHANNEL_SUCCESS for a channel number; 1, or 0 when sending failed.
  int ChannelReply(uint8_t message, uint32_t recipient);
  int RequestReply(bool success);
  int ExecOrSubsystem(CSSH2Channel& channel, bool exec, bool wantReply);
  // Replaces the channel in the table by `next`, which takes over its state; the new one.
  CSSH2Channel& ReplaceChannel(CSSH2Channel& old, std::unique_ptr<CSSH2Channel> next);
  // Sends what the channel's output and end steps allow now; true when anything went out.
  bool PumpChannel(CSSH2Channel& channel);
  bool SendChannelEnd(CSSH2Channel& channel);
  void SweepChannels();
  // Hands the channel its input and, once all is consumed, the client's EOF; 0 ends the session.
  int HandInput(CSSH2Channel& channel);
  // The "forwarded-tcpip" channel of that local id awaiting the client's answer, or null.
  [[nodiscard]] CSSH2ChannelForward* FindOfferedChannel(uint32_t localId) const;
  int Ignore() { return 1; }
  int UnexpectedKexMessage();
  int KexInitMessage();
  int KexDhInitMessage();
  int GexRequestMessage();
  int GexInitMessage();
  int NewKeysMessage();
  // A wrongly guessed exchange packet of the client is dropped (RFC 4253 section 7); true when
  // this message was that packet.
  bool DropGuessedPacket();
  void SendGexGroup();
  // Starts a re-key when a direction nears its limits and no exchange is under way.
  void CheckRekeyLimits();
  void Trace(std::string_view text) const;
  // A failed key exchange: logs the text and ends the session; 0.
  int KexFailed(std::string_view logText);

  CSSHDCom& m_server;
  const uint32_t m_id;
  sockaddr_storage m_peer{};
  std::chrono::system_clock::time_point m_connectTime;
  std::atomic<bool> m_kicked{false};
  std::atomic<std::chrono::steady_clock::rep> m_lastActivity{
      std::chrono::steady_clock::now().time_since_epoch().count()};
  platform::WakeEvent m_wake;
  std::atomic<SessionAction> m_action{SessionAction::kNone};
  bool m_disconnectSent = false;
  bool m_disconnectReceived = false;

  // User authentication.
  session::SessionUser m_user;
  int m_authFailures = 0;
  bool m_keyAccepted = false;
  std::string m_keyUser;  // the user whose key was accepted
  bool m_passwordChangePending = false;
  std::string m_changeError;  // the reason the last change failed
  CSSHPacketLayer m_packets;
  std::unique_ptr<CSimpleSocketCallback<CSSHUser>> m_socket;
  std::string m_peerText;
  mutable std::mutex m_loginNameLock;  // writes, and reads by other threads
  std::string m_loginName;
  std::atomic<int> m_state = kStateConnecting;
  std::chrono::steady_clock::time_point m_transferReference = std::chrono::steady_clock::now();
  std::string m_userLogFile;  // empty: the domain's log
  bool m_compressionEnabled;
  std::chrono::steady_clock::time_point m_created;

  // Identification.
  bool m_identificationExchanged = false;
  std::string m_identificationPending;  // bytes of a line not yet complete
  std::string m_clientIdentification;
  CSSHBuffer m_identificationStrings;   // string V_C, string V_S

  // Key exchange.
  CSSHBuffer m_exchangeHash;
  ServerKexInit m_serverKexInit;
  bool m_firstKexInitSent = false;
  bool m_kexInitSent = false;  // the server's KEXINIT of the coming or current exchange is out
  KexPhase m_kexPhase = KexPhase::kIdle;
  std::unique_ptr<cryptoDH> m_kex;
  std::string m_hostKeyName;
  uint32_t m_keyMaterialLength = 32;
  SecureBytes m_sessionId;
  bool m_guessedPacket = false;
  bool m_ignoreNextKexPacket = false;
  bool m_newKeysSent = false;
  bool m_extInfoWanted = false;
  bool m_strictKex = false;
  bool m_firstNewKeysDone = false;
  uint32_t m_clientKexInits = 0;
  uint64_t m_messagesBeforeKexInit = 0;

  // Services and the end.
  bool m_userAuthAccepted = false;
  std::atomic<bool> m_authenticated = false;
  uint32_t m_disconnectReason = 0;
  std::string m_disconnectDescription;
  bool m_closeRequested = false;
  bool m_closed = false;
  bool m_channelDataPending = false;
  bool m_notStarted = true;

  // Connection protocol.
  CSocketEventQueue m_events;
  session::FileArea m_area;
  // Declared before the channels, which count in it, so that it outlives them.
  SessionTally m_tally;
  std::vector<std::unique_ptr<CSSH2Channel>> m_channels;  // in order of opening
  std::vector<std::unique_ptr<CSSH2Channel>> m_dropped;   // deleted after the current event
  std::vector<std::unique_ptr<CSSH2Channel>> m_draining;  // closed forwards writing their rest
  uint32_t m_nextChannelId = 0;
  bool m_pumping = false;
};

}  // namespace ssh
