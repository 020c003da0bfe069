#pragma once

#include <filesystem>

namespace kest::test {

// A file system mounted at a folder for as long as the object lives, then detached: a small tmpfs,
// or another folder bound there, a second mount of its file system. Only root can mount: when the
// mount fails, Mounted() is false and Error() gives the errno (for GTEST_SKIP).
class FolderMount {
public:
  // A tmpfs of 1 MiB at `point`.
  explicit FolderMount(const std::filesystem::path& point);
  // `folder` bound at `point`; both are made when missing.
  FolderMount(const std::filesystem::path& folder, const std::filesystem::path& point);
  ~FolderMount();
  FolderMount(const FolderMount&) = delete;
  FolderMount& operator=(const FolderMount&) = delete;

  [[nodiscard]] bool Mounted() const { return error_ == 0; }
  [[nodiscard]] int Error() const { return error_; }

private:
  std::filesystem::path point_;
  int error_ = 0;
};

}  // namespace kest::test
