/*
 * Implements the byte source on a POSIX file descriptor, for regular files only. Open replaces the
 * current descriptor, and Read, Write and Seek then share its file position. While nothing is
 * open, they report failure without a system call.
 */
#include "net/CUT_FileDataSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace {

int OpenFlags(int mode) {
  switch (mode) {
    case CUT_DataSource::kOpenRead: return O_RDONLY;
    case CUT_DataSource::kOpenCreate: return O_WRONLY | O_CREAT | O_TRUNC;
    // O_APPEND is left out because it would force each write to the end, whatever Seek had set;
    // Open moves to the end once instead.
    case CUT_DataSource::kOpenAppend: return O_WRONLY | O_CREAT;
    default: return -1;
  }
}

}  // namespace

CUT_FileDataSource::CUT_FileDataSource(std::string path) : path_(std::move(path)) {}

int CUT_FileDataSource::Open(int mode) {
  Close();
  const int flags = OpenFlags(mode);
  if (flags < 0) return -1;
  // Non-blocking so that a FIFO cannot hang the open; the type is checked before any use.
  platform::UniqueFd fd(::open(path_.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) return -1;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  const int status = ::fcntl(fd.get(), F_GETFL);
  // O_NONBLOCK was wanted for the open alone.
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  if (mode == kOpenAppend && ::lseek(fd.get(), 0, SEEK_END) < 0) return -1;
  // Stored last, so a failed Open leaves the object closed and the local descriptor is closed on
  // return.
  fd_ = std::move(fd);
  return 0;
}

void CUT_FileDataSource::Close() {
  fd_.Reset();
}

int CUT_FileDataSource::Read(char* buffer, size_t size) {
  if (!fd_.valid()) return -1;
  if (size > INT_MAX) size = INT_MAX;
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, size);
    if (got >= 0) return static_cast<int>(got);
    if (errno != EINTR) return -1;
  }
}

size_t CUT_FileDataSource::Write(const char* data, size_t size) {
  if (!fd_.valid()) return 0;
  size_t written = 0;
  // write may accept only part of the data, so the loop goes on with the rest, and repeats a call
  // interrupted by a signal.
  while (written < size) {
    const ssize_t n = ::write(fd_.get(), data + written, size - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return written;
}

int64_t CUT_FileDataSource::Seek(int64_t offset, int origin) {
  if (!fd_.valid()) return -1;
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return -1;
  const int64_t size = info.st_size;
  int64_t target = 0;
  if (origin == kFromStart) {
    target = offset;
  } else if (origin == kFromEnd) {
    // For 100 bytes, -30 gives 70 and 5 gives 100.
    target = offset > 0 ? size : size + offset;
  } else {
    return -1;
  }
  if (target < 0) return -1;
  // Stopping at the end keeps a later write from leaving a gap.
  if (target > size) target = size;
  return ::lseek(fd_.get(), target, SEEK_SET);
}
