/*
 * Runs one scp exchange as a state machine driven by the channel's input. The constructor picks
 * the sink or source side by its first state; after Start, received bytes move state_ on through
 * SinkReceive or SourceReceive, and OnOutputRoom resumes a download that stopped on a full output.
 * Both sides resolve the client's path, open file_, count done_ up to size_, and keep the first
 * data error in fileError_ until the data is through. Errors and normal ends meet in Finish, which
 * acts once.
 */
#include "ssh/server/ScpTransfer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/SystemInfo.h"
#include "platform/FolderFd.h"
#include "text/ProtocolText.h"

namespace ssh {

namespace {

constexpr int kActionNone = 0;
constexpr int kActionUpload = 4;
constexpr int kLogUploads = 3;
constexpr int kLogDownloads = 4;
constexpr unsigned kSentMode = 0644;

// The name a path's last component gives a file.
std::string LastName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ErrorText(int error) {
  return error == EDQUOT ? "Disk quota exceeded" : GetErrorText(error);
}

}  // namespace

int ReachErrno(const session::AreaReach& reach) {
  switch (reach.state) {
    case session::ReachState::kReached:
      return 0;
    case session::ReachState::kRefused:
      return EACCES;
    // Both answer alike, so the client cannot tell a path outside the area from one that does not
    // exist.
    case session::ReachState::kMissing:
    case session::ReachState::kOutside:
      return ENOENT;
  }
  return ENOENT;
}

ScpTransfer::ScpTransfer(ScpRequest request, session::FileArea& area, AreaResolver resolve,
                         ScpChannel& channel, int charsetMode)
    : request_(std::move(request)),
      area_(area),
      resolve_(std::move(resolve)),
      channel_(channel),
      charsetMode_(charsetMode),
      state_(request_.mode == ScpRequest::Mode::kSink ? State::kAwaitHeader : State::kAwaitStart) {}

void ScpTransfer::Start() {
  if (request_.recursive) return Refuse(request_.path, "recursive copies are not served");
  if (state_ == State::kAwaitHeader) SendText(std::string(1, '\0'));
}

// Handled bytes are cut from data. An incomplete control line stays there, so the caller has to
// offer it again together with the bytes that follow.
void ScpTransfer::OnReceive(std::span<const uint8_t>& data) {
  if (request_.mode == ScpRequest::Mode::kSink) return SinkReceive(data);
  SourceReceive(data);
}

void ScpTransfer::OnEof() {
  switch (state_) {
    case State::kEnded:
      return;
    case State::kAwaitEof:
    // A client may close without sending a file; this counts as success unless a warning came
    // first.
    case State::kAwaitHeader:
      return Finish(failed_ ? 1 : 0);
    default:
      channel_.Log(request_.mode == ScpRequest::Mode::kSink ? kLogUploads : kLogDownloads,
                   "scp of '" + request_.path + "' ended by the client");
      return Finish(1);
  }
}

// ---- Common --------------------------------------------------------------------------------

bool ScpTransfer::TakeClientMessage(std::span<const uint8_t>& data) {
  // True also covers a line that is no message, in which case Refuse has already ended the
  // exchange. False leaves data untouched.
  ScpControlLine line;
  size_t used = 0;
  std::string error;
  const ScpLineResult result = ParseScpControlLine(data, line, used, error);
  if (result == ScpLineResult::kNeedMore) return false;
  const bool message =
      result == ScpLineResult::kLine &&
      (line.kind == ScpControlLine::Kind::kWarning || line.kind == ScpControlLine::Kind::kFatal);
  if (!message) {
    Refuse(request_.path, "protocol error: unexpected reply");
    return true;
  }
  data = data.subspan(used);
  const int status = line.kind == ScpControlLine::Kind::kWarning ? 1 : 2;
  channel_.Log(kLogDownloads, "scp (status " + std::to_string(status) + ") - " + line.name);
  failed_ = true;
  return true;
}

void ScpTransfer::SendText(const std::string& text) {
  channel_.Send({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void ScpTransfer::Refuse(std::string_view subject, const std::string& reason) {
  const std::string text = "scp: " + NeutralizeClientText(subject) + ": " + reason;
  channel_.Log(request_.mode == ScpRequest::Mode::kSink ? kLogUploads : kLogDownloads, text);
  SendText("\1" + text + "\n");
  Finish(1);
}

void ScpTransfer::Finish(int exitStatus) {
  // Callers may finish again after Refuse, so only the first exit status counts. state_ changes
  // before the channel is called, so a call back into this object finds the exchange ended.
  if (state_ == State::kEnded) return;
  state_ = State::kEnded;
  writer_.reset();  // its queued writes land before the file is closed
  file_.Close();
  channel_.SetAction(kActionNone);
  channel_.Pause(kEndPauseMillis);
  channel_.End(exitStatus);
}

void ScpTransfer::LogTransfer() {
  const bool upload = request_.mode == ScpRequest::Mode::kSink;
  channel_.Log(upload ? kLogUploads : kLogDownloads,
               std::string(upload ? "Upload of " : "Download of ") + filePath_ + ", transferred " +
                   std::to_string(done_) + " bytes, file size = " + std::to_string(size_));
}

// ---- Source --------------------------------------------------------------------------------

void ScpTransfer::SourceReceive(std::span<const uint8_t>& data) {
  while (!data.empty() && state_ != State::kEnded) {
    if (data.front() != 0) {
      if (!TakeClientMessage(data)) return;
      return Finish(1);
    }
    data = data.subspan(1);
    SourceAcknowledged();
  }
}

// Each acknowledgement allows one step. With -p the order is: zero byte, T line, zero byte, C
// line, zero byte, data and its end mark, zero byte, exit status.
void ScpTransfer::SourceAcknowledged() {
  switch (state_) {
    case State::kAwaitStart:
      if (!OpenSource()) return;
      if (request_.preserveTimes) {
        session::DirEntry facts;
        const bool known = session::FileArea::Stat(file_, facts) == 0;
        SendText(ScpTimesLine(file_.modified, known ? facts.created : file_.modified));
        state_ = State::kAwaitTimesAck;
        return;
      }
      return SendFileLine();
    case State::kAwaitTimesAck:
      return SendFileLine();
    case State::kAwaitFileAck:
      state_ = State::kSending;
      channel_.Log(kLogDownloads, "Download of '" + request_.path + "'");
      return SendMore();
    case State::kAwaitDoneAck:
      LogTransfer();
      return Finish(failed_ ? 1 : 0);
    default:
      return Refuse(request_.path, "protocol error: unexpected reply");
  }
}

bool ScpTransfer::OpenSource() {
  const session::AreaReach reach = resolve_(session::FileOp::kRead, request_.path);
  const session::AreaEntry& entry = reach.entry;
  int error = ReachErrno(reach);
  if (error == 0) error = area_.OpenFile(entry, O_RDONLY, file_);
  if (error != 0) {
    Refuse(request_.path,
           error == EISDIR || error == EINVAL ? "not a regular file" : ErrorText(error));
    return false;
  }
  filePath_ = entry.real;
  size_ = file_.size;
  return true;
}

void ScpTransfer::SendFileLine() {
  SendText(ScpFileLine(kSentMode, size_, TextToClient(LastName(request_.path), charsetMode_)));
  state_ = State::kAwaitFileAck;
}

void ScpTransfer::OnOutputRoom() {
  if (state_ == State::kSending) SendMore();
}

void ScpTransfer::SendMore() {
  // Sending may tell the output has room again, which calls here: the outer call goes on.
  if (inSendMore_) return;
  inSendMore_ = true;
  SendBlocks();
  inSendMore_ = false;
}

void ScpTransfer::SendBlocks() {
  std::vector<uint8_t> block;
  // The bound is tested before a block is added, so the queue can pass it by less than one block.
  // state_ is tested each time in case the exchange ends during a Send.
  while (state_ == State::kSending && done_ < size_ && channel_.Unsent() < kMaxUnsent) {
    // 70000 bytes go out as 32768, 32768 and 4464. The zero fill is what is sent once a read has
    // failed.
    block.assign(static_cast<size_t>(std::min<int64_t>(kBlockSize, size_ - done_)), 0);
    size_t got = 0;
    if (fileError_ == 0) {
      fileError_ = session::FileArea::ReadAt(file_, done_, block, got);
      // A file that shrank meanwhile: the rest announced goes as zeros, then the error.
      if (fileError_ == 0 && got == 0) fileError_ = EIO;
    }
    // Counts failed blocks too, because the client expects the announced number of bytes before it
    // reads a status.
    done_ += static_cast<int64_t>(block.size());
    channel_.Send(block);
    channel_.DataMoved();
  }
  // Data still unsent waits for OnOutputRoom. An empty file skips the loop and goes straight to
  // the end mark.
  if (state_ != State::kSending || done_ < size_) return;
  state_ = State::kAwaitDoneAck;
  if (fileError_ == 0) return SendText(std::string(1, '\0'));
  // The exchange stays open here: the error line takes the place of the zero byte, and the
  // client's next zero byte ends it with status 1.
  failed_ = true;
  const std::string text =
      "scp: " + NeutralizeClientText(request_.path) + ": " + ErrorText(fileError_);
  channel_.Log(kLogDownloads, text);
  SendText("\1" + text + "\n");
}

// ---- Sink ----------------------------------------------------------------------------------

void ScpTransfer::SinkReceive(std::span<const uint8_t>& data) {
  while (!data.empty() && state_ != State::kEnded) {
    switch (state_) {
      case State::kAwaitHeader: {
        // TakeHeader consumes a whole line or nothing. Without the size check below, an incomplete
        // line would keep this loop running forever.
        const size_t before = data.size();
        TakeHeader(data);
        if (data.size() == before) return;  // a line not yet complete
        break;
      }
      case State::kReceiving:
        TakeData(data);
        break;
      case State::kAwaitDataEnd: {
        const size_t before = data.size();
        TakeDataEnd(data);
        if (data.size() == before && state_ == State::kAwaitDataEnd)
          return;  // a message not yet complete
        break;
      }
      case State::kAwaitEof:
        return Refuse(request_.path, "one file is served per copy");
      default:
        return;
    }
  }
}

void ScpTransfer::TakeHeader(std::span<const uint8_t>& data) {
  ScpControlLine line;
  size_t used = 0;
  std::string error;
  switch (ParseScpControlLine(data, line, used, error)) {
    case ScpLineResult::kNeedMore:
      return;
    case ScpLineResult::kBad:
      return Refuse(request_.path, error);
    case ScpLineResult::kLine:
      break;
  }
  switch (line.kind) {
    // data has not been advanced yet, so TakeClientMessage parses the line again and consumes it.
    // After a warning the sink still waits for a header, but failed_ makes the final status 1.
    case ScpControlLine::Kind::kWarning:
    case ScpControlLine::Kind::kFatal:
      (void)TakeClientMessage(data);
      if (line.kind == ScpControlLine::Kind::kFatal) Finish(1);
      return;
    case ScpControlLine::Kind::kFolder:
    case ScpControlLine::Kind::kEndFolder:
      return Refuse(request_.path, "recursive copies are not served");
    case ScpControlLine::Kind::kTimes:
      data = data.subspan(used);
      // Only remembered here; StoreFile applies the time once the data is written, and only if the
      // command had -p.
      timesGiven_ = true;
      modified_ = line.modified;
      return SendText(std::string(1, '\0'));
    case ScpControlLine::Kind::kFile:
      data = data.subspan(used);
      if (!OpenSink(line)) return;
      SendText(std::string(1, '\0'));
      state_ = size_ == 0 ? State::kAwaitDataEnd : State::kReceiving;
      return;
  }
}

bool ScpTransfer::OpenSink(const ScpControlLine& line) {
  std::string target = request_.path;
  const std::string name = ClientToText(line.name, charsetMode_);
  session::AreaReach reach = resolve_(session::FileOp::kCreate, target);
  int error = ReachErrno(reach);
  // An empty entry name is taken as the path being a folder. The name from the C line is added and
  // the joined path is resolved again, so it passes the same kCreate check.
  if (error == 0 && reach.entry.name.empty()) {
    target = AsFolder(target) + name;
    reach = resolve_(session::FileOp::kCreate, target);
    error = ReachErrno(reach);
  } else if (error == 0 && request_.targetIsFolder) {
    error = ENOTDIR;
  }
  const session::AreaEntry& entry = reach.entry;
  if (error == 0) {
    // Comes before the open, because O_TRUNC would already have emptied an existing file. Even an
    // empty upload needs one byte of room: size 0 with room 0 gives 0 < 1 and is refused. Without
    // a value no limit is applied.
    const std::optional<int64_t> room = area_.QuotaRoomReplacing(entry);
    if (room && *room < std::max<int64_t>(line.size, 1)) error = EDQUOT;
  }
  if (error == 0)
    error = area_.OpenFile(entry, O_WRONLY | O_CREAT | O_TRUNC, file_, session::Writers::kSole);
  if (error != 0) {
    Refuse(target, error == EISDIR || error == EINVAL ? "not a regular file" : ErrorText(error));
    return false;
  }
  filePath_ = entry.real;
  fileName_ = name;
  size_ = line.size;
  // Works on the open file_, so it must be gone before file_ is closed; StoreFile and Finish keep
  // that order.
  writer_ = std::make_unique<session::QueuedFileWriter>(area_, file_);
  done_ = 0;
  channel_.SetAction(kActionUpload);
  channel_.Log(kLogUploads, "Upload of '" + target + "'");
  return true;
}

void ScpTransfer::TakeData(std::span<const uint8_t>& data) {
  // Takes no more than the announced size: with size_ 10, done_ 8 and 5 bytes at hand, 2 are taken
  // and 3 are left for the next state.
  const size_t count =
      static_cast<size_t>(std::min<int64_t>(size_ - done_, static_cast<int64_t>(data.size())));
  // After an error the remaining data is still consumed but not written, which keeps the stream in
  // step; StoreFile reports the error.
  if (fileError_ == 0) fileError_ = writer_->Write(done_, data.first(count));
  done_ += static_cast<int64_t>(count);
  data = data.subspan(count);
  if (count > 0) channel_.DataMoved();
  if (done_ == size_) state_ = State::kAwaitDataEnd;
}

void ScpTransfer::TakeDataEnd(std::span<const uint8_t>& data) {
  if (data.front() != 0) {
    if (!TakeClientMessage(data)) return;
    if (state_ != State::kEnded) Finish(1);
    return;
  }
  data = data.subspan(1);
  StoreFile();
}

void ScpTransfer::StoreFile() {
  // Called even after an earlier error; its result counts only if none was kept before, so the
  // client hears the first cause.
  const int writeError = writer_->Finish();
  writer_.reset();
  if (fileError_ == 0) fileError_ = writeError;
  if (fileError_ == 0) fileError_ = session::FileArea::StillNamed(file_);
  // Follows the last write, which would otherwise set the time anew, and needs the descriptor
  // still open. A failure here is logged and does not fail the upload.
  if (fileError_ == 0 && timesGiven_ && request_.preserveTimes) {
    if (const int error = platform::SetModifiedTime(file_.fd.get(), modified_)) {
      channel_.Log(2,
                   "scp timestamp set of '" + filePath_ + "' failed (" + ErrorText(error) + ")...");
    }
  }
  file_.Close();
  LogTransfer();
  if (fileError_ != 0) return Refuse(fileName_, ErrorText(fileError_));
  SendText(std::string(1, '\0'));
  state_ = State::kAwaitEof;
}

}  // namespace ssh
