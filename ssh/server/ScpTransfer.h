#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "session/FileArea.h"
#include "session/QueuedFileWriter.h"
#include "ssh/server/ScpCommand.h"
#include "ssh/server/ScpControlLine.h"

namespace ssh {

// The session's resolver: the file area's Reach of `clientPath` for the row `op`.
using AreaResolver =
    std::function<session::AreaReach(session::FileOp op, std::string_view clientPath)>;

// The errno SCP and "cp" answer for what Reach found: 0 reached, EACCES refused, else ENOENT.
[[nodiscard]] int ReachErrno(const session::AreaReach& reach);

// The channel an scp exchange runs on.
class ScpChannel {
public:
  virtual ~ScpChannel() = default;
  // Queues bytes for the client; they leave as its window allows.
  virtual void Send(std::span<const uint8_t> bytes) = 0;
  // Bytes queued and not yet sent.
  [[nodiscard]] virtual size_t Unsent() const = 0;
  // The exchange is over: "exit-status", EOF and CLOSE follow.
  virtual void End(int exitStatus) = 0;
  virtual void Log(int level, const std::string& text) = 0;
  // The session's current action and transfer state (4 upload, 0 none: over).
  virtual void SetAction(int action) = 0;
  // File data moved: the session's no-transfer limit counts from now; state and action stay.
  virtual void DataMoved() = 0;
  // The short pause before a transfer's end.
  virtual void Pause(int millis) = 0;
};

// One legacy scp exchange (the server side of "scp -t" or "scp -f"), one regular file per
// channel. The sink writes exactly the announced size (through a queue, so the channel takes data
// while the disk works) and then expects the zero byte; the source
// reads the file only while the channel's unsent output is below kMaxUnsent. Errors go to the
// client as scp error lines ("\1scp: ...\n") and end the exchange with exit status 1.
class ScpTransfer {
public:
  static constexpr size_t kBlockSize = 32768;
  static constexpr size_t kMaxUnsent = 4 * kBlockSize;
  static constexpr int kEndPauseMillis = 100;

  // `area` (with the user's quota) and `channel` outlive the transfer. The names of "C" lines are
  // in the domain's charset mode (ProtocolText's ClientToText).
  ScpTransfer(ScpRequest request, session::FileArea& area, AreaResolver resolve,
              ScpChannel& channel, int charsetMode = 0);
  ScpTransfer(const ScpTransfer&) = delete;
  ScpTransfer& operator=(const ScpTransfer&) = delete;

  // The sink announces it is ready; the source waits for the client's.
  void Start();
  // Takes the channel data it handles from the front of `data`.
  void OnReceive(std::span<const uint8_t>& data);
  // The channel's output went below its bound: the source sends more of the file.
  void OnOutputRoom();
  // The client sends nothing more.
  void OnEof();
  [[nodiscard]] bool Ended() const { return state_ == State::kEnded; }

private:
  enum class State {
    kAwaitStart,     // source: the client's first zero byte
    kAwaitTimesAck,  // source: "T" line sent
    kAwaitFileAck,   // source: "C" line sent
    kSending,        // source: file data
    kAwaitDoneAck,   // source: the data's end sent
    kAwaitHeader,    // sink: a "T" or "C" line
    kReceiving,      // sink: file data
    kAwaitDataEnd,   // sink: the zero byte after the data
    kAwaitEof,       // sink: the file is stored
    kEnded
  };

  // ---- Source
  void SourceReceive(std::span<const uint8_t>& data);
  void SourceAcknowledged();
  [[nodiscard]] bool OpenSource();
  void SendFileLine();
  void SendMore();
  void SendBlocks();
  void SendText(const std::string& text);

  // ---- Sink
  void SinkReceive(std::span<const uint8_t>& data);
  void TakeHeader(std::span<const uint8_t>& data);
  [[nodiscard]] bool OpenSink(const ScpControlLine& line);
  void TakeData(std::span<const uint8_t>& data);
  void TakeDataEnd(std::span<const uint8_t>& data);
  void StoreFile();

  // A message line of the client ("\1" or "\2") at the front of `data`: logged, and the exchange
  // fails. False while it is incomplete.
  [[nodiscard]] bool TakeClientMessage(std::span<const uint8_t>& data);
  // Sends the scp error line "scp: `subject`: `reason`" and ends with exit status 1.
  void Refuse(std::string_view subject, const std::string& reason);
  void Finish(int exitStatus);
  void LogTransfer();

  ScpRequest request_;
  session::FileArea& area_;
  AreaResolver resolve_;
  ScpChannel& channel_;
  int charsetMode_;
  State state_;
  session::AreaFile file_;
  std::unique_ptr<session::QueuedFileWriter> writer_;  // sink: writes file_ while data arrives
  std::string filePath_;  // real path of the file
  std::string fileName_;  // name in the "C" line
  int64_t size_ = 0;
  int64_t done_ = 0;
  int fileError_ = 0;  // the first read or write error of the data
  bool failed_ = false;
  bool timesGiven_ = false;
  bool inSendMore_ = false;
  int64_t modified_ = 0;
};

}  // namespace ssh
