#pragma once

#include <sys/types.h>

#include <set>
#include <utility>

namespace platform {

// The files the live processes this process may inspect hold open (from /proc/<pid>/fd), by
// device and inode.
class OpenFiles {
public:
  // Takes the snapshot.
  OpenFiles();

  [[nodiscard]] bool Contains(dev_t device, ino_t inode) const;

private:
  std::set<std::pair<dev_t, ino_t>> files_;
};

}  // namespace platform
