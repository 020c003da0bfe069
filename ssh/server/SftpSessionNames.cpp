/*
 * Answers the SFTP requests that work on names: it resolves paths for display, lists folders,
 * creates and removes entries, renames and copies. Each handler resolves its path through Reach,
 * logs, acts through the file area and turns the errno into a status. A listing lives across
 * requests: OPENDIR stores its folder and pattern under a handle, and each READDIR draws entries
 * through NextListed until none are left. NextListed first reads the folder itself and then, once
 * EndFolder has closed it, the virtual folders shown there.
 */
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/SystemInfo.h"
#include "common/VirtualFolders.h"
#include "platform/FolderFd.h"
#include "records/CSUser.h"
#include "ssh/server/SftpEvents.h"
#include "ssh/server/SftpLongName.h"
#include "ssh/server/SftpSession.h"
#include "ssh/server/SftpStatus.h"

// The SFTP requests on names and folders: REALPATH, listings, MKDIR, RMDIR, REMOVE, RENAME and
// the "copy-file" extension.

namespace ssh {

namespace {

constexpr uint32_t kWritable = 0666;
constexpr uint32_t kReadOnly = 0444;
// Virtual folders are not examined on disk for a listing, so they all show this one mode.
constexpr uint32_t kVirtualFolderMode = S_IFDIR | kWritable;
constexpr std::string_view kFilenameExists = "Filename exists";

std::tm LocalTime(int64_t seconds) {
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm out{};
  // localtime_r fails when the year does not fit, and the zeroed time then stands in for it.
  if (localtime_r(&when, &out) == nullptr) out = std::tm{};
  return out;
}

// An entry is listed when there is no pattern, it is the name, or it matches the wildcards.
bool Matches(const std::string& pattern, const std::string& name) {
  // Equality is tested first so that a name which itself contains a star or a question mark finds
  // its own entry.
  if (pattern.empty() || pattern == name) return true;
  // FNM_PERIOD keeps wildcards from matching a leading dot: "*" passes over ".profile", while ".*"
  // finds it.
  return pattern.find_first_of("*?") != std::string::npos &&
         fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

// An open failed for want of descriptors: a listing then answers "Failure", for its folder may
// well exist.
bool ShortOfDescriptors(int error) {
  // EMFILE is the limit of the process and ENFILE that of the whole system. StatusOfErrno would
  // answer both as permission denied.
  return error == EMFILE || error == ENFILE;
}

}  // namespace

// ---- REALPATH ------------------------------------------------------------------------------

void SftpSession::ProcessRealpath(uint32_t id, SftpReader& in) {
  const std::string path = FromClient(in.String());
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  events_.Log(10, "path requested - '" + std::string(path) + "'");
  SftpAttrs attrs;
  std::string name = "/";
  // An empty path asks for the current folder, so it is resolved as ".".
  const std::string_view asked = path.empty() ? std::string_view(".") : std::string_view(path);
  const session::AreaReach reach = Reach(session::FileOp::kLocate, asked);
  const uint32_t code = StatusOf(reach);
  const session::AreaEntry& entry = reach.entry;
  if (code == kFxOk) {
    // A missing last name answers its path as a file would: clients name what they create.
    session::DirEntry facts;
    if (!session::FileArea::Stat(entry, facts, true)) facts.folder = false;
    const std::string root = AsFolder(area_.ClientRoot());
    // Both sides get a closing slash, so "/home/u2/" is not taken to lie within "/home/u/".
    const std::string real = AsFolder(entry.real);
    if (IsWithinFolder(real, root)) {
      // With the root "/home/u/", the real path "/home/u/docs/" adds "docs/" to the "/" already
      // there. The closing slash is removed below, which leaves "/docs".
      name += real.substr(root.size());
    } else if (const std::string client = ClientPathInVirtualFolder(real); !client.empty()) {
      name = client;
    }
    // The root itself is a lone "/" and must keep it.
    if (name.size() > 1) name.pop_back();
    // The flag also serves as the mark of a folder: the permissions and the type below are derived
    // from it.
    if (facts.folder) attrs.flags = kAttrPermissions;
  } else if (code == kFxPermissionDenied && reach.beyondArea) {
    // A path above the area answers its top.
    attrs.flags = kAttrPermissions;
  } else {
    return SendStatus(id, code);
  }
  attrs.permissions = attrs.flags != 0 ? kModeFolder : 0;
  attrs.type = attrs.flags != 0 ? kFileTypeFolder : kFileTypeRegular;
  events_.Log(10, "path returned - " + name);
  SftpWriter reply(kFxpName);
  reply.Int(id);
  reply.Int(1);
  const std::string sent = ToClient(name);
  reply.String(sent);
  // Below version 4 each name is followed by a long form. Here it is the path again, not a line
  // with size and date.
  if (version_ < 4) reply.String(sent);
  attrs.Put(version_, reply);
  Send(reply);
}

// ---- Listings ------------------------------------------------------------------------------

void SftpSession::LogMissingFolder(const std::string& local) const {
  // A path that was mapped to no local folder has nothing to show, so it leaves no line.
  if (local.empty()) return;
  events_.Log(8, GetErrorText(ENOENT) + " - " + AsFolder(local) + "*");
}

void SftpSession::ProcessOpendir(uint32_t id, SftpReader& in) {
  const std::string path = FromClient(in.String());
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const session::AreaReach reach = Reach(session::FileOp::kList, path);
  const session::AreaEntry& entry = reach.entry;
  // Failures other than a refusal are answered first. A refusal waits until the named file has
  // been looked up, so a missing file is reported as missing even where listing is denied.
  if (!reach.Reached() && reach.state != session::ReachState::kRefused) {
    const uint32_t code = ShortOfDescriptors(reach.error) ? kFxFailure : StatusOf(reach);
    if (code == kFxNoSuchFile) LogMissingFolder(reach.local);
    return SendStatus(id, code);
  }
  // A path naming a file or a wildcard pattern lists the matching entries of its folder.
  session::DirEntry named;
  if (!entry.name.empty() && entry.name.find_first_of("*?") == std::string::npos &&
      !session::FileArea::Stat(entry, named)) {
    LogMissingFolder(reach.local);
    return SendStatus(id, kFxNoSuchFile);
  }
  const std::string folder = session::FolderPart(entry.real);
  const std::string client(path);
  if (reach.state == session::ReachState::kRefused) {
    events_.Log(8, "LIST denied - " + client);
    return SendStatus(id, kFxPermissionDenied);
  }
  events_.SetAction(2);
  events_.Log(8, "LIST success - " + client + " ");
  SftpListing listing;
  listing.folder = folder;
  // Empty for a whole folder; otherwise a file name or wildcards that Matches applies to each
  // entry.
  listing.pattern = entry.name;
  // With this right OPENDIR succeeds, but the folder is never opened and READDIR answers the end
  // at once, so the client sees an empty folder without its virtual folders.
  listing.notListable = reach.right == kRightListReadOnly;
  if (!listing.notListable) {
    if (const int error = area_.OpenEntries(entry, listing.entries)) {
      events_.Log(8, GetErrorText(error) + " - " + folder + "*");
      // Apart from a shortage of descriptors, a folder that cannot be opened is answered as
      // missing, whatever the errno was.
      return SendStatus(id, ShortOfDescriptors(error) ? kFxFailure : kFxNoSuchFile);
    }
  }
  const std::string handle = handles_.AddListing(std::move(listing));
  if (handle.empty()) return RefuseAtCap(id, std::to_string(kMaxOpenListings) + " folders open");
  SendHandle(id, handle);
}

void SftpSession::ProcessReaddir(uint32_t id, SftpReader& in) {
  const std::string_view handle = in.String();
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  SftpListing* listing = handles_.Listing(handle);
  if (listing == nullptr || listing->notListable) return SendStatus(id, kFxEof);
  const int currentYear = LocalTime(std::time(nullptr)).tm_year + 1900;
  SftpWriter reply(kFxpName);
  reply.Int(id);
  // The number of entries goes before them but is known only after the loop, so a zero holds its
  // place until it is patched.
  const size_t countAt = reply.Size();
  reply.Int(0);
  uint32_t count = 0;
  // The count is tested before NextListed because that call uses up an entry, and the other order
  // would lose one at each full reply. A listing of 250 entries goes out as 101, 101 and 48, and
  // the fourth request gets the end.
  for (session::DirEntry e; count < kEntriesPerName && NextListed(*listing, e); ++count) {
    const SftpAttrs attrs = AttrsOf(e);
    const std::string sent = ToClient(e.name);
    reply.String(sent);
    // Version 4 dropped the long form of a name, so the text line is built for older versions
    // only.
    if (version_ < 4) {
      const char type = e.symlink ? 'l' : e.folder ? 'd' : '-';
      reply.String(SftpLongName(type, e.readOnly ? kReadOnly : kWritable,
                                static_cast<uint64_t>(e.size), LocalTime(e.modified), currentYear,
                                sent));
    }
    attrs.Put(version_, reply);
  }
  if (count == 0) return SendStatus(id, kFxEof);
  reply.PatchInt(countAt, count);
  Send(reply);
}

bool SftpSession::NextListed(SftpListing& listing, session::DirEntry& out) const {
  session::FolderEntries& entries = listing.entries;
  // The folder counts as unread while it is open. EndFolder closes it, so this part is not entered
  // again and the virtual folders are added just once.
  while (entries.IsOpen()) {
    if (!entries.Next(out)) {
      // A read error ends the folder just as its last entry does: it is logged, and what was
      // handed out before stands.
      if (const int error = entries.Error())
        events_.Log(8, GetErrorText(error) + " - " + listing.folder + "*");
      EndFolder(listing);
      break;
    }
    if (!Listed(listing, out)) continue;
    ++listing.listed;
    // With a limit of 5 the fifth shown entry is still returned, but the folder is closed at once.
    // Entries that are not shown do not count, and virtual folders come on top of the limit.
    if (settings_.listingLimit != 0 && listing.listed >= settings_.listingLimit) EndFolder(listing);
    return true;
  }
  if (listing.nextVirtual >= listing.virtualFolders.size()) return false;
  out = std::move(listing.virtualFolders[listing.nextVirtual++]);
  return true;
}

bool SftpSession::Listed(const SftpListing& listing, const session::DirEntry& entry) const {
  const bool dots = entry.name == "." || entry.name == "..";
  // "." and ".." count as hidden, whatever the entry's own mark says.
  if (!settings_.showHidden && (dots || entry.hidden)) return false;
  if (entry.symlink && !settings_.allowLinks) return false;
  return Matches(listing.pattern, entry.name);
}

void SftpSession::EndFolder(SftpListing& listing) const {
  listing.entries.Close();
  // A pattern asks for certain entries of the folder, so virtual folders are added only to a full
  // listing.
  if (listing.pattern.empty()) AddVirtualFolders(listing);
}

void SftpSession::AddVirtualFolders(SftpListing& listing) const {
  if (settings_.virtualFolders == nullptr) return;
  const CUT_StringList& list = *settings_.virtualFolders;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  for (int i = 0; i < std::min(list.EntryCount(), kMaxVirtualFolders); ++i) {
    const std::string* name = list.EntryText(i);
    // Asking for the index by name does two tests at once: it gives -1 for an entry shown
    // elsewhere and an earlier index for a repeated name. Only the first entry of a name in this
    // folder passes.
    if (name == nullptr || name->empty() || VirtualFolderIn(listing.folder, *name) != i) continue;
    session::DirEntry folder;
    folder.name = *name;
    folder.folder = true;
    folder.mode = kVirtualFolderMode;
    // Virtual folders are given the time of the listing for both dates, the same for all of them.
    folder.modified = now;
    folder.created = now;
    listing.virtualFolders.push_back(std::move(folder));
  }
}

// ---- Folders and files ---------------------------------------------------------------------

void SftpSession::ProcessMkdir(uint32_t id, SftpReader& in) {
  const std::string path = FromClient(in.String());
  SftpAttrs attrs;
  // The attributes are read so that a request cut short is noticed; the new folder does not take
  // its mode from them.
  attrs.Get(version_, in);
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const session::AreaReach reach = Reach(session::FileOp::kMakeFolder, path, true);
  const session::AreaEntry& entry = reach.entry;
  if (!reach.Reached() && reach.state != session::ReachState::kRefused)
    return SendStatus(id, StatusOf(reach));
  const std::string client(path);
  if (!reach.Reached()) {
    events_.Log(6, "MKDIR '" + client + "' denied");
    return SendStatus(id, kFxPermissionDenied);
  }
  events_.SetAction(7);
  events_.Log(6, "MKDIR '" + client + "'");
  const int error = area_.MakeFolder(entry);
  if (error == EEXIST) {
    events_.Log(6, "MKDIR " + entry.real + " already exists...");
  } else if (error != 0) {
    events_.Log(6, "MKDIR error " + std::to_string(error) + " - " + entry.real);
  }
  // For a folder that exists already, StatusOfErrno gives the status chosen in the settings.
  SendStatus(id, StatusOfErrno(error));
}

void SftpSession::ProcessRmdir(uint32_t id, SftpReader& in) {
  const std::string path = FromClient(in.String());
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const session::AreaReach reach = Reach(session::FileOp::kRemoveFolder, path, true);
  const session::AreaEntry& entry = reach.entry;
  if (!reach.Reached() && reach.state != session::ReachState::kRefused)
    return SendStatus(id, StatusOf(reach));
  const std::string client(path);
  if (!reach.Reached()) {
    events_.Log(7, "RMDIR '" + client + "' denied");
    return SendStatus(id, kFxPermissionDenied);
  }
  events_.SetAction(5);
  events_.Log(7, "RMDIR '" + client + "'");
  const int error = area_.RemoveFolder(entry);
  // ENOENT and EEXIST are answered without a log line. An ENOTEMPTY, for example, is logged here
  // and reaches the client as permission denied.
  if (error != 0 && error != ENOENT && error != EEXIST)
    events_.Log(7, "Delete of '" + client + "' failed...");
  SendStatus(id, StatusOfErrno(error));
}

void SftpSession::ProcessRemove(uint32_t id, SftpReader& in) {
  const std::string path = FromClient(in.String());
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const session::AreaReach reach = Reach(session::FileOp::kDelete, path, true);
  const session::AreaEntry& entry = reach.entry;
  const std::string client(path);
  // kFxOk is 0, so the branch is taken for each status other than success.
  if (const uint32_t code = StatusOf(reach)) {
    if (code == kFxPermissionDenied) events_.Log(7, "DELETE of '" + client + "' denied");
    return SendStatus(id, code);
  }
  events_.SetAction(6);
  events_.Log(7, "DELETE of '" + client + "'");
  if (const int error = area_.Unlink(entry)) return SendStatus(id, StatusOfErrno(error));
  SendStatus(id, kFxOk);
}

void SftpSession::ProcessRename(uint32_t id, SftpReader& in) {
  const std::string from = FromClient(in.String());
  const std::string to = FromClient(in.String());
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const session::AreaReach source = Reach(session::FileOp::kRenameFrom, from, true);
  uint32_t code = StatusOf(source);
  session::AreaReach target;
  // The target is resolved only after the source was reached, so when both are at fault the client
  // hears about the source.
  if (code == kFxOk) {
    target = Reach(session::FileOp::kRenameTo, to, true);
    code = StatusOf(target);
  }
  CheckSourceAsUpload(source);
  // A move refused (EACCES) is logged and answered as a refusal of the rights.
  const int error = code == kFxOk ? area_.RenameNoReplace(source.entry, target.entry) : 0;
  if (error == EACCES) code = kFxPermissionDenied;
  // The closing 1 or 0 tells whether the move was permitted, so a rename that fails on an existing
  // target still shows 1.
  events_.Log(8, "RENAME " + std::string(from) + " to " + std::string(to) + " (" +
                     std::to_string(code == kFxOk ? 1 : 0) + ")");
  if (code != kFxOk) return SendStatus(id, code);
  // This answer is fixed, unlike the one for MKDIR, which follows the settings.
  if (error == EEXIST) return SendStatus(id, kFxFailure, kFilenameExists);
  // A move the file system cannot make (onto another mount) fails, and says why.
  if (error == EXDEV) return SendStatus(id, kFxFailure, GetErrorText(error));
  SendStatus(id, StatusOfErrno(error));
}

void SftpSession::CheckSourceAsUpload(const session::AreaReach& source) {
  if (source.Reached()) return events_.TransferAllowed(true);
  events_.TransferRefused();
}

// ---- Extensions ----------------------------------------------------------------------------

void SftpSession::ProcessExtended(uint32_t id, SftpReader& in) {
  const std::string_view request = in.String();
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  // The name has been consumed, so the reader now stands at the first argument of the extension.
  if (request == "copy-file") return ProcessCopyFile(id, in);
  SendStatus(id, kFxOpUnsupported);
}

void SftpSession::ProcessCopyFile(uint32_t id, SftpReader& in) {
  const std::string from = FromClient(in.String());
  const std::string to = FromClient(in.String());
  const bool failIfExists = in.Int() != 0;
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  // The source is resolved as a download would be, following a link. The target is asked for as
  // the entry itself.
  const session::AreaReach sourceReach = Reach(session::FileOp::kRead, from);
  uint32_t code = StatusOf(sourceReach);
  session::AreaReach targetReach;
  if (code == kFxOk) {
    targetReach = Reach(session::FileOp::kCopy, to, true);
    code = StatusOf(targetReach);
  }
  const session::AreaEntry& source = sourceReach.entry;
  const session::AreaEntry& target = targetReach.entry;
  CheckSourceAsUpload(sourceReach);
  events_.Log(8, "COPY " + std::string(from) + " to " + std::string(to) + " (" +
                     std::to_string(code == kFxOk ? 1 : 0) + ")");
  if (code != kFxOk) return SendStatus(id, code);
  session::AreaFile input;
  // The source is opened before the target is touched, so a source that cannot be read leaves an
  // existing target as it was.
  if (const int error = area_.OpenFile(source, O_RDONLY, input))
    return SendStatus(id, StatusOfErrno(error));
  // A copy onto its own source would empty it before reading.
  if (AsFolder(source.real) == AsFolder(target.real))
    return SendStatus(id, kFxFailure, kFilenameExists);
  // A client that forbids overwriting gets O_EXCL, so the check and the creation are one step and
  // a file appearing in between is not overwritten. Otherwise the old content is cut away first.
  const int flags = O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : O_TRUNC);
  const int error = area_.CopyFile(input, target, flags);
  if (error == 0) events_.DataMoved();
  // EDQUOT and EEXIST are picked out before StatusOfErrno, which would answer the first as
  // permission denied and the second with the status from the settings.
  if (error == EDQUOT) return RefuseOverQuota(id, std::string(to));
  if (error == EEXIST) return SendStatus(id, kFxFailure, kFilenameExists);
  SendStatus(id, StatusOfErrno(error));
}

}  // namespace ssh
