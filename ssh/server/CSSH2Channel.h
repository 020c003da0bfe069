#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "session/FileArea.h"
#include "ssh/transport/CSSHBuffer.h"

namespace ssh {

class CSSHUser;

// What a channel serves, as the activity list numbers it.
enum class ChannelType : int { kSession = 0, kExec = 2, kSubsystem = 3, kForward = 4 };

// The receive window the server grants a channel, and the largest data packet it takes.
inline constexpr uint32_t kChannelWindow = 131072;
inline constexpr uint32_t kChannelMaxPacket = 32768;
// Longest client path a channel resolves, in bytes.
inline constexpr size_t kMaxChannelPath = 4095;

// One channel of an SSH session (RFC 4254). The session (CSSHUser) owns its channels, routes the
// client's messages to them and sends their output; everything runs on the session's connection
// thread.
//
// Contract for derived channels:
// - Input: client data waits in Input(). OnReceive is called after every read that brought data
//   (and again whenever the session asks); take what can be handled now and ConsumeInput() it.
//   Window is given back to the client only for consumed bytes, so a channel that stops
//   consuming stops the client. Data beyond the window granted ends the session.
// - Client EOF: OnEof is called once, after the input before the EOF has been consumed.
// - Output: Write() queues bytes for the client; the session sends them within the client's
//   window and packet size. Write never refuses for size: a producer of much data writes only
//   while HasOutputRoom() and continues in OnOutputRoom(), which the session calls when the
//   queued output has fallen below the client's window again.
// - End: Finish() (or Close()) ends the channel once the queued output has gone out:
//   "exit-status" when given (exec channels: 0 success, 1 failure), then EOF, then CLOSE, each
//   once. Nothing more is queued after it. The client's CLOSE deletes the channel.
//   EndOutput() sends only EOF after the queued output: the channel stays open for the client's
//   data until Finish().
// - Start: an "exec" or "subsystem" request replaces the plain session channel by the derived
//   one, which takes over ids, windows, Command() and unconsumed input (TakeOver); the request's
//   reply goes out, then OnStart runs (send a prompt, the scp ready byte, run "cp" and Finish).
// - Files: every client path goes through ResolvePath (confinement and rights), then the
//   session's file area (Area()) opens and acts on what it reached.
class CSSH2Channel {
public:
  // `owner` may be null only while a channel is being built; SetOwner then follows at once.
  explicit CSSH2Channel(CSSHUser* owner);
  virtual ~CSSH2Channel();
  CSSH2Channel(const CSSH2Channel&) = delete;
  CSSH2Channel& operator=(const CSSH2Channel&) = delete;

  // ---- Events (1 goes on, 0 ends the session)
  // Input waits. Here it is kept unconsumed.
  virtual int OnReceive();
  // The client sent EOF and every byte before it was consumed. Here: Close().
  virtual int OnEof();
  // The queued output fell below the client's window. Here nothing.
  virtual void OnOutputRoom() {}
  // The channel took over a session channel after an "exec" or "subsystem" request (and its
  // reply). Here nothing.
  virtual int OnStart() { return 1; }

  // The channel is open on both sides: the client's channel messages reach it and its output
  // is sent. Here always.
  virtual bool IsOpen() const { return true; }

  // ---- Identity
  CSSHUser* Owner() const { return owner_; }
  void SetOwner(CSSHUser* owner) { owner_ = owner; }
  uint32_t LocalId() const { return localId_; }
  uint32_t RemoteId() const { return remoteId_; }
  void SetIds(uint32_t localId, uint32_t remoteId) {
    localId_ = localId;
    remoteId_ = remoteId;
  }
  ChannelType Type() const { return type_; }
  void SetType(ChannelType type) { type_ = type; }
  // The "exec" command or the "subsystem" name.
  const std::string& Command() const { return command_; }
  void SetCommand(std::string command) { command_ = std::move(command); }
  // Takes over ids, type, command, owner, windows, unconsumed input and EOF state of the
  // channel it replaces.
  void TakeOver(CSSH2Channel& old);

  // ---- Windows
  // What the client may still send.
  uint32_t LocalWindow() const { return localWindow_; }
  uint32_t RemoteWindow() const { return remoteWindow_; }
  uint32_t RemoteMaxPacket() const { return remoteMaxPacket_; }
  // The client's initial window and packet size (open or confirmation).
  void SetRemoteWindow(uint32_t window, uint32_t maxPacket) {
    remoteWindow_ = window;
    remoteMaxPacket_ = maxPacket;
  }
  // The client's WINDOW_ADJUST; false when the window would pass 2^32 - 1.
  [[nodiscard]] bool GrowRemoteWindow(uint32_t bytes);

  // ---- Input (client to server)
  std::span<const uint8_t> Input() const { return input_.Unread(); }
  // Drops `n` handled bytes from the front of Input() and gives window back for them.
  void ConsumeInput(size_t n);
  // Gives the client the window the buffered input leaves room for, once half a window can be
  // given and no key exchange is running.
  void GiveBackWindow();
  // CHANNEL_DATA arrived: false (nothing kept) when it exceeds the window granted.
  [[nodiscard]] bool TakeData(std::span<const uint8_t> data);
  bool EofReceived() const { return eofReceived_; }
  void MarkEofReceived() { eofReceived_ = true; }
  // The EOF has been handed to OnEof.
  bool EofHandled() const { return eofHandled_; }
  void MarkEofHandled() { eofHandled_ = true; }

  // ---- Output (server to client)
  // Queues bytes for the client and pumps. False once the channel is ending or closed.
  bool Write(std::span<const uint8_t> data);
  bool Write(std::string_view text);
  // Bytes queued and not yet sent.
  size_t OutputPending() const { return output_.GetLength(); }
  // The queued output is below the client's window: a producer may write more.
  bool HasOutputRoom() const { return OutputPending() < remoteWindow_; }
  // Ends the channel after the queued output: "exit-status" (when given), EOF, CLOSE.
  void Finish(std::optional<uint32_t> exitStatus = std::nullopt);
  // Finish without an exit status; 1.
  int Close();
  // EOF after the queued output; input still flows until Finish(). Nothing more is queued.
  void EndOutput();
  // EOF was asked for (EndOutput or Finish).
  bool OutputEnded() const { return outputEnded_ || ending_; }
  bool Ending() const { return ending_; }
  // CLOSE has gone out: nothing more is sent on this channel.
  bool CloseSent() const { return closeSent_; }

  // ---- Reports
  // "[address] text" to the session log at `level` (nothing for 0); control characters are
  // made visible.
  void LogLine(std::string_view text, int level) const;

  // ---- Files
  // The file area's Reach of a client path for the row `op`, taken from the session's current
  // folder or through a virtual folder one of its components names. Over-long paths are
  // refused (kOutside).
  [[nodiscard]] session::AreaReach ResolvePath(session::FileOp op,
                                               std::string_view clientPath) const;
  // The session's file area (requires an owner that has logged in).
  session::FileArea& Area() const;

private:
  friend class SshChannelTable;

  // The session's pump: the queued output, and the end's steps still to send.
  CSSHBuffer& OutputBuffer() { return output_; }
  void SpendRemoteWindow(uint32_t n) { remoteWindow_ -= n; }
  const std::optional<uint32_t>& ExitStatus() const { return exitStatus_; }
  bool EofSent() const { return eofSent_; }
  void MarkEofSent() { eofSent_ = true; }
  void MarkCloseSent() { closeSent_ = true; }

  CSSHUser* owner_;
  CSSHBuffer input_;
  uint32_t localId_ = 0;
  uint32_t remoteId_ = 0;
  uint32_t localWindow_ = kChannelWindow;
  uint32_t remoteWindow_ = 0;
  uint32_t remoteMaxPacket_ = 0;
  ChannelType type_ = ChannelType::kSession;
  std::string command_;
  CSSHBuffer output_;
  bool eofReceived_ = false;
  bool eofHandled_ = false;
  bool ending_ = false;
  bool outputEnded_ = false;
  bool eofSent_ = false;
  bool closeSent_ = false;
  std::optional<uint32_t> exitStatus_;
};

}  // namespace ssh
