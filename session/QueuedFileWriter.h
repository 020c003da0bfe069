#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "session/FileArea.h"

namespace session {

// Writes an opened file of a file area on a thread of its own, so the caller goes on receiving
// while the disk works; each write counts against the area's quota when it is made. At most
// kMaxQueued bytes wait; Write blocks while they do. Without a thread (the system refused one)
// the writes happen in the caller.
class QueuedFileWriter {
public:
  static constexpr size_t kMaxQueued = 512 * 1024;

  // `area` and `file` outlive the writer.
  QueuedFileWriter(FileArea& area, const AreaFile& file);
  // Waits for the queued writes.
  ~QueuedFileWriter();
  QueuedFileWriter(const QueuedFileWriter&) = delete;
  QueuedFileWriter& operator=(const QueuedFileWriter&) = delete;

  // Queues `data` for `offset`: the errno of the first write that failed so far (nothing is
  // queued then), else 0.
  [[nodiscard]] int Write(int64_t offset, std::span<const uint8_t> data);
  // Waits until every queued write is done: the errno of the first that failed, else 0.
  [[nodiscard]] int Finish();

private:
  struct Piece {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  void Run();

  FileArea& area_;
  const AreaFile& file_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Piece> queue_;
  size_t queued_ = 0;  // bytes in queue_ and in the write under way
  int error_ = 0;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace session
