#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"

namespace kest::test {

// A folder on a real FUSE file system for one test: sshfs mounts `backing` at `mountPoint` (made
// when missing) through an sshd of its own on 127.0.0.1, with host and client keys made for it.
// Caches are off, so what the backing folder holds shows at once. Only root can make one; when it
// cannot be made, Mounted() is false and Reason() says why (for GTEST_SKIP). Unmounted, its
// programs ended and reaped and its keys removed when destroyed. Its programs end, and unmount,
// when the thread that made it ends: make and destroy it on one thread.
//
// The remote side serves as root, or as `remoteAccount` (a name in the passwd file, e.g.
// "nobody"): then its SFTP server runs with that account's uid and primary gid and no other
// groups, so the backing folder's rights decide what the mount may do, while the mount itself
// stays root's. That account must be able to reach the backing folder through those above it.
class SshfsMount {
public:
  SshfsMount(const std::filesystem::path& backing, const std::filesystem::path& mountPoint,
             const std::string& remoteAccount = {});
  ~SshfsMount();
  SshfsMount(const SshfsMount&) = delete;
  SshfsMount& operator=(const SshfsMount&) = delete;

  [[nodiscard]] bool Mounted() const { return reason_.empty(); }
  // Why there is no mount: a facility missing, or what sshd or sshfs said; empty when mounted.
  [[nodiscard]] const std::string& Reason() const { return reason_; }
  [[nodiscard]] const std::filesystem::path& MountPoint() const { return mountPoint_; }
  // Whom the remote side serves as (root's ids without a remote account).
  [[nodiscard]] uid_t RemoteUid() const { return remoteUid_; }
  [[nodiscard]] gid_t RemoteGid() const { return remoteGid_; }

private:
  // Empty when mounted, else the reason.
  [[nodiscard]] std::string Mount(const std::filesystem::path& backing);
  // Empty when the remote side can serve as that account, else the reason.
  [[nodiscard]] std::string TakeAccount(const std::string& remoteAccount);
  [[nodiscard]] std::string StartSshd(int port);
  [[nodiscard]] std::string StartSshfs(const std::filesystem::path& backing, int port);
  void Unmount();
  void StopSshd();

  std::filesystem::path folder_;  // keys and sshd's configuration
  std::filesystem::path mountPoint_;
  ChildProcess sshd_;
  ChildProcess sshfs_;
  std::string reason_;
  uid_t remoteUid_ = 0;
  gid_t remoteGid_ = 0;
};

// Why no SshfsMount can be made here (not root, no /dev/fuse, a program missing); empty when one
// may be.
[[nodiscard]] std::string SshfsMountUnavailable();

}  // namespace kest::test
