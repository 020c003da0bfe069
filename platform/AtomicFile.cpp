/*
 * Writes and reads whole files, reporting failures as errno values. Replacing a file goes through
 * a uniquely named temporary file, which is given its mode, filled, synced, closed and then
 * renamed, in that order; a failure on the way removes the temporary file and leaves the target as
 * it was.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

void SyncFolder(const std::filesystem::path& folder) {
  UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
}

}  // namespace

int WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::string temp = path.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return errno;
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode exactly, without the
  // umask.
  int err = ::fchmod(fd.get(), mode) != 0 ? errno : 0;
  if (err == 0) err = WriteAll(fd.get(), bytes);
  // Without this sync, a system crash after the rename could leave the new name on an empty or cut
  // file.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  fd.Reset();
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return err;
  }
  // Makes the rename itself durable. Its failure is not reported, since the new content is already
  // in place.
  SyncFolder(path.parent_path());
  return 0;
}

int WriteNewUniqueFile(const std::filesystem::path& folder, std::string_view prefix,
                       std::string_view suffix, std::string_view bytes,
                       std::filesystem::path& created) {
  std::string name = (folder / prefix).string();
  name.append("XXXXXX").append(suffix);
  UniqueFd fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd.valid()) return errno;
  int err = WriteAll(fd.get(), bytes);
  // close can still report a delayed write error, so it is called by hand after release() gives up
  // ownership.
  if (err == 0 && ::close(fd.release()) != 0) err = errno;
  if (err != 0) {
    ::unlink(name.c_str());
    return err;
  }
  created = name;
  return 0;
}

std::filesystem::path TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? std::filesystem::path(folder) : std::filesystem::path("/tmp");
}

int ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace platform
