/*
 * Wraps pread, pwrite and ftruncate so that a signal or a short transfer does not end the call
 * early. A negative offset or size is refused with EINVAL before any system call.
 */
#include "platform/PositionedIo.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int ReadAt(int fd, int64_t offset, std::span<uint8_t> buffer, size_t& got) {
  got = 0;
  if (offset < 0) return EINVAL;
  while (got < buffer.size()) {
    // Buffer and offset advance together: after 100 of 300 bytes at offset 50, the next call asks
    // for 200 bytes at 150.
    const ssize_t n = ::pread(fd, buffer.data() + got, buffer.size() - got,
                              static_cast<off_t>(offset + static_cast<int64_t>(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // End of file is not an error: the caller gets 0 and a got smaller than the buffer.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return 0;
}

int WriteAt(int fd, int64_t offset, std::span<const uint8_t> data) {
  if (offset < 0) return EINVAL;
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // Bytes written before the failure stay in the file, and the caller is not told how many.
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int Truncate(int fd, int64_t size) {
  if (size < 0) return EINVAL;
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace platform
