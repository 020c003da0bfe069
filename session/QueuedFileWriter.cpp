/*
 * Writes blocks to a file on a background thread, so the caller can go on while earlier blocks are
 * stored. Write copies the data into a bounded queue, Run empties it in order, and Finish waits
 * and returns the first error, which also fails later writes. If the thread cannot start, Write
 * stores directly.
 */
#include "session/QueuedFileWriter.h"

#include <system_error>

namespace session {

QueuedFileWriter::QueuedFileWriter(FileArea& area, const AreaFile& file)
    : area_(area), file_(file) {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // Writes happen in the caller.
  }
}

QueuedFileWriter::~QueuedFileWriter() {
  {
    std::scoped_lock lock(lock_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

int QueuedFileWriter::Write(int64_t offset, std::span<const uint8_t> data) {
  if (!thread_.joinable()) {
    if (error_ == 0) error_ = area_.WriteAt(file_, offset, data);
    return error_;
  }
  std::unique_lock lock(lock_);
  // A block larger than kMaxQueued is let in once nothing is queued; otherwise it would wait
  // forever.
  changed_.wait(lock, [this, &data] {
    return error_ != 0 || queued_ == 0 || queued_ + data.size() <= kMaxQueued;
  });
  if (error_ != 0) return error_;
  queue_.push_back(Piece{offset, std::vector<uint8_t>(data.begin(), data.end())});
  queued_ += data.size();
  changed_.notify_all();
  return 0;
}

int QueuedFileWriter::Finish() {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [this] { return queued_ == 0; });
  return error_;
}

void QueuedFileWriter::Run() {
  std::unique_lock lock(lock_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Piece piece = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const int error = area_.WriteAt(file_, piece.offset, piece.bytes);
    lock.lock();
    // Lowered only after the write, so Finish also waits for the block in progress.
    queued_ -= piece.bytes.size();
    if (error_ == 0) error_ = error;
    // After a failure the rest is dropped unwritten.
    if (error_ != 0) {
      queue_.clear();
      queued_ = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace session
