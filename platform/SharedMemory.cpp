/*
 * Maps a named POSIX shared memory object, either as its creator or as a user of an existing one.
 * Create makes a fresh object, sets its access and size and then maps it; Open checks an existing
 * object before mapping it. Both start by calling Reset, which lets go of what was held before,
 * and they share Map, which also records the device and inode that StillNamed compares later. The
 * creator's object owns the name and unlinks it on Reset or destruction.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/SiteFolders.h"
#include "platform/SiteGroup.h"
#include "platform/UniqueFd.h"

namespace platform {

namespace {

// Processes must compute the same hash to find each other's objects, so changing a constant or the
// order of the two steps changes the names.
uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

// The digest of the runtime folder keeps sites apart: the same base gives different names for
// different folders.
std::string SharedMemoryName(std::string_view base) {
  // Sixteen hex digits and the closing NUL.
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx",
                static_cast<unsigned long long>(Fnv1a(GetSiteFolders().runtime.string())));
  return "/kest-" + std::string(base) + "-" + digest;
}

SharedMemory::~SharedMemory() {
  Reset();
}

// Ownership moves along, so the emptied source neither unmaps the memory nor unlinks the name.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      name_(std::move(other.name_)),
      owner_(std::exchange(other.owner_, false)),
      device_(other.device_),
      inode_(other.inode_) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this == &other) return *this;
  // Lets go of the present mapping, and of the name if owned, before the members are overwritten.
  Reset();
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  name_ = std::move(other.name_);
  owner_ = std::exchange(other.owner_, false);
  device_ = other.device_;
  inode_ = other.inode_;
  return *this;
}

int SharedMemory::Create(const std::string& name, size_t size, std::optional<gid_t> group) {
  Reset();
  // An object left under this name would make the O_EXCL open below fail; a missing one is the
  // normal case.
  if (::shm_unlink(name.c_str()) != 0 && errno != ENOENT) return errno;
  const UniqueFd fd(::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  name_ = name;
  // Set before the remaining steps, so that Reset also removes the new object when one of them
  // fails.
  owner_ = true;
  // The mode asked for went through the umask; the object must not be readable by others.
  int err = group ? ShareWithGroup(fd.get(), *group) : (::fchmod(fd.get(), 0600) == 0 ? 0 : errno);
  if (err == 0 && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) err = errno;
  if (err != 0) {
    Reset();
    return err;
  }
  err = Map(fd.get(), size, true);
  if (err != 0) Reset();
  return err;
}

int SharedMemory::Open(const std::string& name, size_t size, bool writable) {
  Reset();
  const UniqueFd fd(::shm_open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0));
  if (!fd.valid()) return errno;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return errno;
  if (!TrustedSiteObject(info)) return EPERM;
  // The size must match exactly. An object whose creator has not yet set its size is still 0 bytes
  // long and is refused too.
  if (info.st_size != static_cast<off_t>(size)) return EINVAL;
  name_ = name;
  const int err = Map(fd.get(), size, writable);
  if (err != 0) Reset();
  return err;
}

int SharedMemory::Map(int fd, size_t size, bool writable) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  // The mapping stays valid after the callers close the descriptor.
  void* data = ::mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return errno;
  data_ = data;
  size_ = size;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return 0;
}

void SharedMemory::Reset() {
  // Unmapping needs size_ and unlinking needs name_, so both come before the members are cleared.
  if (data_ != nullptr) ::munmap(data_, size_);
  if (owner_) ::shm_unlink(name_.c_str());
  data_ = nullptr;
  size_ = 0;
  owner_ = false;
  name_.clear();
}

bool SharedMemory::StillNamed() const {
  if (data_ == nullptr) return false;
  const UniqueFd fd(::shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd.valid()) return false;
  struct stat info {};
  // The name may since have been given to a new object; device and inode tell that one from the
  // object mapped here.
  return ::fstat(fd.get(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}

}  // namespace platform
