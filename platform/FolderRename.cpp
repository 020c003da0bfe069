// Renames and links of FolderFd, and what each file system refuses of them, learned from its
// answers: renameat2's flags answer EINVAL on many (NFS, ZFS before 2.2, 9p, FUSE mounts refuse
// both; CIFS, exFAT and NTFS3 the exchange alone), links EPERM on some.
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/FolderFd.h"
#include "platform/SystemCall.h"

namespace platform {

namespace {

// What a file system was found to refuse: bits of one device.
enum Refusal : unsigned {
  kNoReplace = 1,  // renameat2's RENAME_NOREPLACE
  kExchange = 2,   // renameat2's RENAME_EXCHANGE
  kLinks = 4,      // linkat
};

std::mutex refusalsLock;
std::map<dev_t, unsigned> refusals;  // guarded by refusalsLock
std::vector<std::string> reports;    // guarded by refusalsLock: not yet taken

// The device of the file system an opened folder lies on.
dev_t DeviceOf(const FolderFd& folder) {
  struct stat info {};
  return ::fstat(folder.get(), &info) == 0 ? info.st_dev : 0;
}

bool Refuses(dev_t device, Refusal refusal) {
  std::scoped_lock guard(refusalsLock);
  const auto found = refusals.find(device);
  return found != refusals.end() && (found->second & refusal) != 0;
}

// The call a file system refuses and what is done instead.
struct RefusalText {
  const char* call;
  const char* instead;
};

RefusalText TextOf(Refusal refusal) {
  switch (refusal) {
    case kNoReplace:
      return {"renameat2 with RENAME_NOREPLACE",
              "a file or link takes its new name by a hard link, a folder by a rename once the "
              "name is found free"};
    case kExchange:
      return {"renameat2 with RENAME_EXCHANGE",
              "a file is replaced by a rename over it once it is found to be the one judged"};
    case kLinks:
      return {"linkat", "a file or link is renamed once its new name is found free"};
  }
  return {};
}

// Notes that the file system of `folder` refuses `refusal`, answering `error`; the first time,
// a line for the reports.
void NoteRefusal(const FolderFd& folder, dev_t device, Refusal refusal, int error) {
  std::string path;
  (void)folder.Path(path);
  char why[128];
  const RefusalText text = TextOf(refusal);
  std::string line = "The file system of '" + path + "' (device " + std::to_string(major(device)) +
                     ":" + std::to_string(minor(device)) + ") refuses " + text.call + " (" +
                     ::strerror_r(error, why, sizeof why) + "): " + text.instead;
  std::scoped_lock guard(refusalsLock);
  unsigned& refused = refusals[device];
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

// Gives the file or link `name` of `from` the name `toName` of `to` too (a hard link): EEXIST when
// that is taken, ENOTSUP where the file system keeps no hard links.
int Link(const FolderFd& from, const std::string& name, const FolderFd& to,
         const std::string& toName) {
  const dev_t device = DeviceOf(from);
  if (Refuses(device, kLinks)) return ENOTSUP;
  const int error = RetryCall(
      "linkat", [&] { return ::linkat(from.get(), name.c_str(), to.get(), toName.c_str(), 0); });
  if (error != EPERM && error != ENOTSUP && error != ENOSYS) return error;
  // A folder is linked nowhere: that says nothing of the file system.
  struct statx info {};
  if (from.Stat(name, false, info) != 0 || S_ISDIR(info.stx_mode)) return error;
  NoteRefusal(from, device, kLinks, error);
  return ENOTSUP;
}

// Gives the file or link `name` the free name `toName` of `to` by a hard link, then takes its old
// name away; a folder, or a file where links are refused, is renamed once the name is free.
int MoveToFreeName(const FolderFd& from, const std::string& name, const FolderFd& to,
                   const std::string& toName) {
  struct statx info {};
  if (const int error = from.Stat(name, false, info)) return error;
  if (S_ISDIR(info.stx_mode)) return RenameOnceFree(from, name, to, toName);
  const int linked = Link(from, name, to, toName);
  if (linked == ENOTSUP || linked == EMLINK) return RenameOnceFree(from, name, to, toName);
  if (linked != 0) return linked;
  const int error = RetryCall("unlinkat", [&] { return ::unlinkat(from.get(), name.c_str(), 0); });
  if (error != 0) (void)::unlinkat(to.get(), toName.c_str(), 0);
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
                     RenameTarget target) const {
  if (target == RenameTarget::kReplaced) return PlainRename(*this, name, to, toName);
  const dev_t device = DeviceOf(*this);
  const bool refused = Refuses(device, kNoReplace);
  if (!refused) {
    const int error = RetryCall("renameat2", [&] {
      return ::renameat2(fd_.get(), name.c_str(), to.fd_.get(), toName.c_str(), RENAME_NOREPLACE);
    });
    if (error != EINVAL) return error;
  }
  const int error = target == RenameTarget::kFree ? MoveToFreeName(*this, name, to, toName)
                                                  : RenameOnceFree(*this, name, to, toName);
  // A request invalid as such (a folder into itself) is refused without the flag too.
  if (!refused && error != EINVAL) NoteRefusal(*this, device, kNoReplace, EINVAL);
  return error;
}

int FolderFd::Exchange(const std::string& name, const FolderFd& to,
                       const std::string& toName) const {
  const dev_t device = DeviceOf(*this);
  if (Refuses(device, kExchange)) return ENOTSUP;
  const int error = RetryCall("renameat2", [&] {
    return ::renameat2(fd_.get(), name.c_str(), to.fd_.get(), toName.c_str(), RENAME_EXCHANGE);
  });
  if (error != EINVAL || !ExchangesNoFolder(*this, name, to, toName)) return error;
  NoteRefusal(*this, device, kExchange, error);
  return ENOTSUP;
}

std::vector<std::string> TakeFileSystemReports() {
  std::scoped_lock guard(refusalsLock);
  return std::exchange(reports, {});
}

}  // namespace platform
