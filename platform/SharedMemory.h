#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name of a shared-memory object of this site: the base name joined to a digest of the
// runtime folder, so two sites never meet.
[[nodiscard]] std::string SharedMemoryName(std::string_view base);

// A mapped POSIX shared-memory object of a fixed size. The creator owns the name and removes it
// when it goes; an opener only maps what it found.
class SharedMemory {
public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Removes an old object of the name and creates a new one (exclusive, mode 0600, or 0660 of
  // `group`, the site's administrators' group), zeroed, mapped for reading and writing. 0 or the
  // errno.
  [[nodiscard]] int Create(const std::string& name, size_t size,
                           std::optional<gid_t> group = std::nullopt);
  // Maps an existing object: ENOENT when there is none; EPERM when it is not the site's
  // (TrustedSiteObject); EINVAL when its size differs.
  [[nodiscard]] int Open(const std::string& name, size_t size, bool writable);
  // Unmaps (and removes the name when it was created here).
  void Reset();

  [[nodiscard]] bool IsMapped() const { return data_ != nullptr; }
  [[nodiscard]] char* Data() const { return static_cast<char*>(data_); }
  [[nodiscard]] size_t Size() const { return size_; }
  // False when the name is gone or now names another object (its creator made it anew).
  [[nodiscard]] bool StillNamed() const;

private:
  [[nodiscard]] int Map(int fd, size_t size, bool writable);

  void* data_ = nullptr;
  size_t size_ = 0;
  std::string name_;
  bool owner_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace platform
