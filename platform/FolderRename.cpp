// Renames of FolderFd, and what each mount refuses of them, learned from its answers: renameat2's
// flags answer EINVAL on many (NFS, ZFS before 2.2, 9p, FUSE mounts refuse both; CIFS, exFAT and
// NTFS3 the exchange alone). Without RENAME_NOREPLACE a free name is claimed before an entry takes
// it: no hard link is made, so no refused link, no kill and no name held open (a FUSE mount's
// ".fuse_hidden..." entries) leaves one file under two names.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/FolderFd.h"
#include "platform/SystemCall.h"

namespace platform {

namespace {

// What a mount was found to refuse: bits of one mount.
enum Refusal : unsigned {
  kNoReplace = 1,  // renameat2's RENAME_NOREPLACE
  kExchange = 2,   // renameat2's RENAME_EXCHANGE
};

// A mount by its id and device: a unique id is never reused while the system runs; where the
// kernel gives none, a later mount that takes both the id and the device inherits what was learned.
using MountKey = std::pair<uint64_t, dev_t>;

std::mutex refusalsLock;
std::map<MountKey, unsigned> refusals;  // guarded by refusalsLock
std::vector<std::string> reports;       // guarded by refusalsLock: not yet taken

// A name claimed by a rename under way: its folder's identity and the name.
using ClaimKey = std::tuple<uint32_t, uint32_t, uint64_t, std::string>;

std::mutex claimsLock;
std::multiset<ClaimKey> claims;  // guarded by claimsLock: the names claimed now

MountKey KeyOf(const FolderFd& folder) {
  Mount mount;
  if (MountOf(folder, mount) != 0) return {};
  return {mount.id, mount.device};
}

bool Refuses(const MountKey& mount, Refusal refusal) {
  std::scoped_lock guard(refusalsLock);
  const auto found = refusals.find(mount);
  return found != refusals.end() && (found->second & refusal) != 0;
}

// The call a mount refuses and what is done instead.
struct RefusalText {
  const char* call;
  const char* instead;
};

RefusalText TextOf(Refusal refusal) {
  switch (refusal) {
    case kNoReplace:
      return {"renameat2 with RENAME_NOREPLACE",
              "a new name is first claimed by an empty file or folder, made only where the name "
              "is free, and the entry renamed over it"};
    case kExchange:
      return {"renameat2 with RENAME_EXCHANGE",
              "a file is replaced by a rename over it once it is found to be the one judged"};
  }
  return {};
}

// Notes that the mount of `folder` refuses `refusal`, answering `error`; the first time, a line for
// the reports.
void NoteRefusal(const FolderFd& folder, const MountKey& mount, Refusal refusal, int error) {
  std::string path;
  (void)folder.Path(path);
  char why[128];
  const RefusalText text = TextOf(refusal);
  const dev_t device = mount.second;
  std::string line = "The file system of '" + path + "' (device " + std::to_string(major(device)) +
                     ":" + std::to_string(minor(device)) + ") refuses " + text.call + " (" +
                     ::strerror_r(error, why, sizeof why) + "): " + text.instead;
  std::scoped_lock guard(refusalsLock);
  unsigned& refused = refusals[mount];
  if ((refused & refusal) != 0) return;
  refused |= refusal;
  reports.push_back(std::move(line));
}

int PlainRename(const FolderFd& from, const std::string& name, const FolderFd& to,
                const std::string& toName) {
  return RetryCall("renameat2", [&] {
    return ::renameat2(from.get(), name.c_str(), to.get(), toName.c_str(), 0);
  });
}

// Renames `name` to `toName` of `to` once that name is found free (EEXIST otherwise).
int RenameOnceFree(const FolderFd& from, const std::string& name, const FolderFd& to,
                   const std::string& toName) {
  struct statx there {};
  const int found = to.Stat(toName, false, there);
  if (found == 0) return NoteFailedCall("renameat2", EEXIST);
  if (found != ENOENT) return found;
  return PlainRename(from, name, to, toName);
}

// A claim has no permissions, so that no other account writes into it; the sessions of this
// process, which may write anything, find it in use (LiveClaim).
constexpr mode_t kClaimMode = 0;

// An entry that looks as a claim of a folder (`folder`) or of anything else does: empty, of no
// permissions.
bool LooksClaimed(const struct statx& info, bool folder) {
  if ((info.stx_mode & 07777) != kClaimMode) return false;
  return folder ? S_ISDIR(info.stx_mode) : S_ISREG(info.stx_mode) && info.stx_size == 0;
}

bool AnyClaims() {
  std::scoped_lock guard(claimsLock);
  return !claims.empty();
}

int KeyOfClaim(const FolderFd& folder, const std::string& name, ClaimKey& out) {
  struct statx info {};
  if (const int error = folder.Stat({}, false, info)) return error;
  out = {info.stx_dev_major, info.stx_dev_minor, info.stx_ino, name};
  return 0;
}

// A name claimed for the length of one rename, known to every session of the process from before
// the claim is made until the rename has taken it or the claim is removed: a session that finds
// the claim under the name sees it in use.
class LiveClaim {
public:
  LiveClaim() = default;
  ~LiveClaim() {
    if (!key_) return;
    std::scoped_lock guard(claimsLock);
    claims.erase(claims.find(*key_));
  }
  LiveClaim(const LiveClaim&) = delete;
  LiveClaim& operator=(const LiveClaim&) = delete;

  [[nodiscard]] int Begin(const FolderFd& to, const std::string& toName) {
    ClaimKey key;
    if (const int error = KeyOfClaim(to, toName, key)) return error;
    std::scoped_lock guard(claimsLock);
    claims.insert(key);
    key_ = std::move(key);
    return 0;
  }

private:
  std::optional<ClaimKey> key_;
};

// Claims the free name `toName` of `to` for a folder (`folder`) or anything else: EEXIST when it
// is taken.
int MakeClaim(const FolderFd& to, const std::string& toName, bool folder) {
  if (folder)
    return RetryCall("mkdirat", [&] { return ::mkdirat(to.get(), toName.c_str(), kClaimMode); });
  return RetryCall("mknodat",
                   [&] { return ::mknodat(to.get(), toName.c_str(), S_IFREG | kClaimMode, 0); });
}

// Gives `name` the free name `toName` of `to` by a rename over a claim of that name.
int RenameOverClaim(const FolderFd& from, const std::string& name, const FolderFd& to,
                    const std::string& toName, const ClaimNote& note) {
  struct statx info {};
  if (const int error = from.Stat(name, false, info)) return error;
  const bool folder = S_ISDIR(info.stx_mode);
  if (note) {
    if (const int error = note()) return error;
  }
  LiveClaim live;
  if (const int error = live.Begin(to, toName)) return error;
  if (const int error = MakeClaim(to, toName, folder)) return error;
  // Taken from the claim meanwhile: whatever holds the name now stays.
  struct statx claim {};
  if (to.Stat(toName, false, claim) != 0 || !LooksClaimed(claim, folder))
    return NoteFailedCall("renameat2", EEXIST);
  const int error = PlainRename(from, name, to, toName);
  if (error == 0) return 0;
  (void)to.RemoveClaim(toName);
  // Filled or swapped for another kind of entry meanwhile: taken.
  if (error == ENOTEMPTY || error == EISDIR || error == ENOTDIR)
    return NoteFailedCall("renameat2", EEXIST);
  return error;
}

// An exchange of two entries neither of which is a folder: one renameat2 refuses only for its flag.
bool ExchangesNoFolder(const FolderFd& from, const std::string& name, const FolderFd& to,
                       const std::string& toName) {
  struct statx one {};
  struct statx other {};
  return from.Stat(name, false, one) == 0 && to.Stat(toName, false, other) == 0 &&
         !S_ISDIR(one.stx_mode) && !S_ISDIR(other.stx_mode);
}

}  // namespace

int FolderFd::Rename(const std::string& name, const FolderFd& to, const std::string& toName,
                     RenameTarget target, const ClaimNote& note) const {
  if (target == RenameTarget::kReplaced) return PlainRename(*this, name, to, toName);
  const MountKey mount = KeyOf(*this);
  const bool refused = Refuses(mount, kNoReplace);
  if (!refused) {
    const int error = RetryCall("renameat2", [&] {
      return ::renameat2(fd_.get(), name.c_str(), to.fd_.get(), toName.c_str(), RENAME_NOREPLACE);
    });
    if (error != EINVAL) return error;
  }
  const int error = target == RenameTarget::kFree ? RenameOverClaim(*this, name, to, toName, note)
                                                  : RenameOnceFree(*this, name, to, toName);
  // A request invalid as such (a folder into itself) is refused without the flag too.
  if (!refused && error != EINVAL) NoteRefusal(*this, mount, kNoReplace, EINVAL);
  return error;
}

int FolderFd::RemoveClaim(const std::string& name) const {
  struct statx info {};
  if (const int error = Stat(name, false, info)) return error;
  const bool folder = S_ISDIR(info.stx_mode);
  if (!LooksClaimed(info, folder)) return EEXIST;
  return RetryCall("unlinkat",
                   [&] { return ::unlinkat(fd_.get(), name.c_str(), folder ? AT_REMOVEDIR : 0); });
}

bool FolderFd::HoldsClaim(const std::string& name, const struct statx& info) const {
  if (!LooksClaimed(info, S_ISDIR(info.stx_mode)) || !AnyClaims()) return false;
  ClaimKey key;
  if (KeyOfClaim(*this, name, key) != 0) return false;
  std::scoped_lock guard(claimsLock);
  return claims.contains(key);
}

bool FolderFd::IsClaim() const {
  if (!AnyClaims()) return false;
  struct statx info {};
  std::string path;
  if (Stat({}, false, info) != 0 || !LooksClaimed(info, true) || Path(path) != 0) return false;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const FolderFd holder(UniqueFd(::openat(fd_.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)));
  return holder.valid() && holder.HoldsClaim(path.substr(slash + 1), info);
}

int FolderFd::Exchange(const std::string& name, const FolderFd& to,
                       const std::string& toName) const {
  const MountKey mount = KeyOf(*this);
  if (Refuses(mount, kExchange)) return ENOTSUP;
  const int error = RetryCall("renameat2", [&] {
    return ::renameat2(fd_.get(), name.c_str(), to.fd_.get(), toName.c_str(), RENAME_EXCHANGE);
  });
  if (error != EINVAL || !ExchangesNoFolder(*this, name, to, toName)) return error;
  NoteRefusal(*this, mount, kExchange, error);
  return ENOTSUP;
}

std::vector<std::string> TakeFileSystemReports() {
  std::scoped_lock guard(refusalsLock);
  return std::exchange(reports, {});
}

}  // namespace platform
