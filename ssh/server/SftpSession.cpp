/*
 * Turns the byte stream of one SFTP channel into requests and answers them from the user's file
 * area. OnReceive cuts out packets and ProcessPacket picks a handler by type; the handler reads
 * its arguments, checks that none were cut short, resolves the path or handle and replies with the
 * request's id. The version agreed in INIT is shared state: it decides the layout of status and
 * attribute replies and which flag carries the modification time. OPEN puts a file into the handle
 * table, READ and WRITE keep its transfer record current, and CLOSE or the destructor takes it out
 * and logs it.
 */
#include "ssh/server/SftpSession.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "common/VirtualFolders.h"
#include "platform/FolderFd.h"
#include "records/CSUser.h"
#include "ssh/server/SftpEvents.h"
#include "ssh/server/SftpStatus.h"
#include "text/ProtocolText.h"

namespace ssh {

namespace {

// OPEN flags.
constexpr uint32_t kOpenRead = 0x1;
constexpr uint32_t kOpenWrite = 0x2;
constexpr uint32_t kOpenAppend = 0x4;
constexpr uint32_t kOpenCreate = 0x8;
constexpr uint32_t kOpenTruncate = 0x10;
constexpr uint32_t kOpenExclusive = 0x20;

constexpr int kDirectionDownload = 1;
constexpr int kDirectionUpload = 2;

// The throttle sleeps in steps this short so that it notices soon when Pause reports that waiting
// must end.
constexpr int kThrottleStepMillis = 10;
constexpr int kRetryPauseMillis = 1000;

// Attributes of a folder as STAT answers them.
constexpr uint64_t kFolderSize = 8;
// Masks off the set-user-id, set-group-id and sticky bits, so clients see the nine access bits
// alone.
constexpr uint32_t kAllPermissions = 0777;

// The start line's note of a transfer that resumes at `offset`.
std::string ExistingPart(uint64_t offset) {
  return offset == 0 ? std::string() : ", existing file is " + std::to_string(offset) + " bytes";
}

}  // namespace

SftpSession::SftpSession(session::FileArea& area, CSUser& user, const SftpSettings& settings,
                         SftpOutput& output, SftpEvents& events)
    : area_(area),
      user_(user),
      settings_(settings),
      output_(output),
      events_(events),
      handles_(settings.tally) {}

SftpSession::~SftpSession() {
  // LogTransfer uses the area and the events, so both must still be alive here. A file that CLOSE
  // took out of the table is not drained, which keeps its transfer from being logged twice.
  handles_.DrainFiles([this](SftpOpenFile& open) { LogTransfer(open.transfer, true); });
}

// ---- Framing and dispatch ------------------------------------------------------------------

bool SftpSession::OnReceive(std::span<const uint8_t>& data) {
  // Fullness is tested before Feed, not after it, so a packet that has been assembled is always
  // processed before the loop can stop.
  while (!output_.Full()) {
    switch (framer_.Feed(data)) {
      case SftpFramer::Result::kFatal:
        events_.Log(2, "SFTP request of a length out of range, channel closed");
        return false;
      case SftpFramer::Result::kNeedMore:
        return true;
      case SftpFramer::Result::kPacket:
        ProcessPacket(framer_.Packet());
        break;
    }
  }
  return true;
}

void SftpSession::ProcessPacket(const SftpPacket& packet) {
  SftpReader in(packet.payload);
  // INIT carries a version number where the other requests carry their id, so it has to branch off
  // before the id is read.
  if (packet.type == kFxpInit) {
    ProcessInit(in);
    return;
  }
  const uint32_t id = in.Int();
  switch (packet.type) {
    case kFxpOpen:
      return ProcessOpen(id, in);
    case kFxpClose:
      return ProcessClose(id, in);
    case kFxpRead:
      return ProcessRead(id, in);
    case kFxpWrite:
      return ProcessWrite(id, in);
    case kFxpLstat:
      return ProcessStat(id, in, true);
    case kFxpStat:
      return ProcessStat(id, in, false);
    case kFxpFstat:
      return ProcessFstat(id, in);
    case kFxpSetstat:
      return ProcessSetstat(id, in);
    case kFxpFsetstat:
      return ProcessFsetstat(id, in);
    case kFxpOpendir:
      return ProcessOpendir(id, in);
    case kFxpReaddir:
      return ProcessReaddir(id, in);
    case kFxpRemove:
      return ProcessRemove(id, in);
    case kFxpMkdir:
      return ProcessMkdir(id, in);
    case kFxpRmdir:
      return ProcessRmdir(id, in);
    case kFxpRealpath:
      return ProcessRealpath(id, in);
    case kFxpRename:
      return ProcessRename(id, in);
    case kFxpExtended:
      return ProcessExtended(id, in);
    default:
      return SendStatus(id, kFxOpUnsupported);
  }
}

void SftpSession::ProcessInit(SftpReader& in) {
  const uint32_t asked = in.Int();
  // Version 4 needs both the setting and a client that asks for more than 3; the minimum then
  // keeps the answer at or below what was asked. A client asking for 6 gets 4 when version 4 is
  // allowed and 3 when it is not, and one asking for 2 gets 2.
  if (settings_.allowVersion4 && asked > static_cast<uint32_t>(version_)) version_ = 4;
  version_ = static_cast<int>(std::min<uint32_t>(static_cast<uint32_t>(version_), asked));
  events_.Log(5, "SFTP version " + std::to_string(version_));
  SftpWriter reply(kFxpVersion);
  reply.Int(static_cast<uint32_t>(version_));
  Send(reply);
}

// ---- Replies -------------------------------------------------------------------------------

void SftpSession::Send(SftpWriter& reply) {
  output_.Send(reply.Finish());
}

void SftpSession::SendStatus(uint32_t id, uint32_t code, std::string_view message) {
  SftpWriter reply(kFxpStatus);
  reply.Int(id);
  reply.Int(code);
  // Replies below version 3 end after the code. From version 3 on, a message and a language tag
  // follow, and the tag is sent empty.
  if (version_ >= 3) {
    reply.String(message.empty() ? SftpStatusText(code) : message);
    reply.String(std::string_view());
  }
  Send(reply);
}

void SftpSession::SendHandle(uint32_t id, const std::string& handle) {
  SftpWriter reply(kFxpHandle);
  reply.Int(id);
  reply.String(handle);
  Send(reply);
}

void SftpSession::SendAttrs(uint32_t id, const SftpAttrs& attrs) {
  SftpWriter reply(kFxpAttrs);
  reply.Int(id);
  attrs.Put(version_, reply);
  Send(reply);
}

// Builds the attributes that STAT, FSTAT and READDIR share, so a file looks the same in a listing
// and when asked for alone. The creation time goes out in the access time field.
SftpAttrs SftpSession::AttrsOf(const session::DirEntry& entry) const {
  SftpAttrs attrs;
  // Version 3 has one flag for the access and modification times together, so kAttrAccessTime
  // covers both there. Version 4 announces the modification time by its own flag and leaves out
  // the numeric owner.
  attrs.flags = version_ >= 4 ? kAttrSize | kAttrPermissions | kAttrModifyTime
                              : kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAccessTime;
  // A link shown by itself keeps the regular-file mark it is listed with.
  const uint32_t typeBits = entry.symlink ? kModeRegular : entry.mode & S_IFMT;
  // A mode of 0104755 becomes 0100755: the type bits stay and the set-user-id bit is dropped.
  attrs.permissions = typeBits | (entry.mode & kAllPermissions);
  attrs.type = entry.folder               ? kFileTypeFolder
               : typeBits == kModeRegular ? kFileTypeRegular
                                          : kFileTypeSpecial;
  attrs.size = entry.folder ? kFolderSize : static_cast<uint64_t>(entry.size);
  attrs.accessTime = static_cast<uint32_t>(entry.created);
  attrs.modifyTime = static_cast<uint32_t>(entry.modified);
  return attrs;
}

// ---- Paths ---------------------------------------------------------------------------------

std::string SftpSession::FromClient(std::string_view text) const {
  return ClientNameToText(text, settings_.charsetMode);
}

std::string SftpSession::ToClient(std::string_view text) const {
  return TextToClient(text, settings_.charsetMode);
}

// Maps an errno to the status for the client. Errors without a case of their own, such as EACCES,
// EINVAL and EISDIR, end as permission denied, so an errno that needs another answer must be
// handled before this call.
uint32_t SftpSession::StatusOfErrno(int error) const {
  switch (error) {
    case 0:
      return kFxOk;
    case ENOENT:
    case ENOTDIR:
      return kFxNoSuchFile;
    case EEXIST:
      return settings_.existsStatus;
    case ENAMETOOLONG:
    case EBUSY:
      return kFxFailure;
    default:
      return kFxPermissionDenied;
  }
}

// Handlers resolve client paths through here, so link following and virtual folders come from the
// settings in one place and cannot differ between requests.
session::AreaReach SftpSession::Reach(session::FileOp op, std::string_view clientPath,
                                      bool itself) const {
  session::ReachOptions options;
  options.itself = itself;
  options.followLinks = settings_.allowLinks;
  options.virtualFolders = settings_.virtualFolders;
  options.virtualEntry = session::VirtualEntry::kAbsolute;
  return area_.Reach(op, clientPath, options);
}

uint32_t SftpSession::StatusOf(const session::AreaReach& reach) const {
  // A refusal is decided by its state and the errno is not looked at; in the other states the
  // errno tells, with 0 meaning reached.
  return reach.state == session::ReachState::kRefused ? kFxPermissionDenied
                                                      : StatusOfErrno(reach.error);
}

// The settings must hold a virtual folder list, for it is used without a test; AddVirtualFolders
// returns early when there is none. Names compare without regard to case, and the first matching
// entry wins, so a later duplicate yields the earlier index.
int SftpSession::VirtualFolderIn(const std::string& folder, std::string_view name) const {
  const CUT_StringList& list = *settings_.virtualFolders;
  const std::string here = ComparableFolderPath(folder);
  for (int i = 0; i < std::min(list.EntryCount(), kMaxVirtualFolders); ++i) {
    const std::string* entryName = nullptr;
    const std::string* physical = nullptr;
    const std::string* shownIn = nullptr;
    // Sizes are compared first because `name` need not end in a zero byte. With equal sizes
    // strncasecmp covers both names whole, and "Music" cannot match "Music2".
    if (!list.GetEntry(i, &entryName, &physical, &shownIn) || entryName == nullptr ||
        physical == nullptr || physical->empty() || shownIn == nullptr ||
        entryName->size() != name.size() ||
        strncasecmp(entryName->c_str(), name.data(), name.size()) != 0) {
      continue;
    }
    // The place an entry is shown in may contain variables for the home folder and the user, so it
    // is expanded for this user before it is compared.
    if (ComparableFolderPath(ExpandHomeUserVars(*shownIn, area_.Root(), user_.name)) == here)
      return i;
  }
  return -1;
}

std::string SftpSession::ClientPathInVirtualFolder(const std::string& real) const {
  const std::string root = AsFolder(area_.ClientRoot());
  const CUT_StringList& entered = area_.EnteredFolders();
  std::string path = AsFolder(real);
  std::string client;
  // Climbs from virtual folder to the folder showing it until the client root is reached.
  for (int depth = 0; depth <= entered.EntryCount(); ++depth) {
    // With the root "/home/u/" and "Media" at "/srv/media/" shown in that root, "/srv/media/a/" is
    // not inside the root at first. The climb sets client to "Media/a/" and path to the root, and
    // the next pass returns "/Media/a/".
    if (IsWithinFolder(path, root)) return "/" + path.substr(root.size()) + client;
    int index = -1;
    const std::string* name = nullptr;
    const std::string* physical = nullptr;
    const std::string* shownIn = nullptr;
    for (int i = 0; i < entered.EntryCount() && index < 0; ++i) {
      if (entered.GetEntry(i, &name, &physical, &shownIn) && physical != nullptr &&
          IsWithinFolder(path, *physical)) {
        index = i;
      }
    }
    if (index < 0 || name == nullptr || shownIn == nullptr) return {};
    // The part gathered so far belongs below this folder, so the new piece is put in front of it.
    client = *name + "/" + path.substr(physical->size()) + client;
    path = ComparableFolderPath(ExpandHomeUserVars(*shownIn, area_.Root(), user_.name));
  }
  return {};
}

// ---- Files ---------------------------------------------------------------------------------

void SftpSession::ProcessOpen(uint32_t id, SftpReader& in) {
  // The reads follow the order of the fields in the request, and the check for truncation comes
  // after the last of them, so a short packet touches no file.
  const std::string name = FromClient(in.String());
  const uint32_t pflags = in.Int();
  SftpAttrs attrs;
  attrs.Get(version_, in);
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  // Creating, truncating or appending writes the file whatever the WRITE flag says.
  const bool upload = (pflags & (kOpenWrite | kOpenCreate | kOpenTruncate | kOpenAppend)) != 0;
  const session::FileOp op = upload ? session::FileOp::kWrite : session::FileOp::kRead;
  const session::AreaReach reach = Reach(op, name);
  const uint32_t code = StatusOf(reach);
  const session::AreaEntry& entry = reach.entry;
  const std::string client(name);
  if (code != kFxOk) {
    // Only a refusal is logged and counted as a refused transfer; a missing file just gets its
    // status.
    if (code == kFxPermissionDenied) {
      events_.Log(upload ? 3 : 4, (upload ? "Upload of " : "Download of ") + client + " denied");
      events_.TransferRefused();
    }
    return SendStatus(id, code);
  }
  // A truncation gives the file's bytes back, so they are room for its new content.
  const std::optional<int64_t> room =
      (pflags & kOpenTruncate) != 0 ? area_.QuotaRoomReplacing(entry) : area_.QuotaRoom();
  // An empty optional never equals 0, so the upload is turned away only when a room figure exists
  // and nothing is left of it.
  if (session::RuleOf(op).countsQuota && room == 0) {
    events_.Log(3, "Upload of " + client + " denied, quota failed");
    events_.TransferRefused();
    return SendStatus(id, kFxPermissionDenied);
  }
  // An upload shows its transfer from its check, a download from its first READ.
  if (upload) events_.TransferAllowed(true);
  // A file opened to write is read as well only when READ is asked and the download right allows
  // it too; otherwise READ on its handle is refused.
  const bool readable =
      !upload || ((pflags & kOpenRead) != 0 && area_.Allows(session::FileOp::kRead, entry));
  // WRITE, CREATE and TRUNCATE together give O_WRONLY | O_CREAT | O_TRUNC. With READ added and the
  // download right present, O_RDWR takes the place of O_WRONLY.
  int flags = !upload ? O_RDONLY : readable ? O_RDWR : O_WRONLY;
  if ((pflags & (kOpenCreate | kOpenTruncate)) != 0) flags |= O_CREAT;
  // O_EXCL has a defined meaning only together with O_CREAT, so EXCLUSIVE is ignored unless CREATE
  // is set too.
  if ((pflags & kOpenCreate) != 0 && (pflags & kOpenExclusive) != 0) flags |= O_EXCL;
  if ((pflags & kOpenTruncate) != 0) flags |= O_TRUNC;
  SftpOpenFile open;
  if (const int error = OpenWithRetries(entry, flags, open.file))
    return SendStatus(id, StatusOfErrno(error));
  open.readable = readable;
  open.writable = upload;
  open.transfer.path = entry.real;
  open.transfer.clientPath = client;
  open.transfer.direction = upload ? kDirectionUpload : kDirectionDownload;
  open.transfer.start = static_cast<int64_t>(std::time(nullptr));
  // Marks a handle that has had no READ or WRITE yet. The first of either sees this value and
  // writes the start line, and CLOSE uses it to tell whether data was asked for or sent.
  open.transfer.lastRequest = kFxpOpen;
  open.startMillis = events_.NowMillis();
  // The table takes over the open file, and an empty handle means that it had no place left.
  const std::string handle = handles_.AddFile(std::move(open));
  if (handle.empty()) return RefuseAtCap(id, std::to_string(kMaxOpenFiles) + " files open");
  SendHandle(id, handle);
}

int SftpSession::OpenWithRetries(const session::AreaEntry& entry, int flags,
                                 session::AreaFile& file) {
  int error = area_.OpenFile(entry, flags, file);
  int retry = 0;
  // The first attempt is made before the loop, so three retries mean up to four attempts with a
  // second before each repetition. Every kind of error is repeated, also a missing file. When
  // Pause returns false the waiting ends and the last error is returned.
  for (int previous = 0; error != 0 && retry < settings_.openRetries; previous = error) {
    if (!events_.Pause(kRetryPauseMillis)) break;
    ++retry;
    if (retry == 1 || error != previous) {
      events_.Log(3, "File error " + std::to_string(error) + " on open - " + entry.real +
                         ", retry #" + std::to_string(retry));
    }
    error = area_.OpenFile(entry, flags, file);
  }
  // A single failed retry has its line already, so the closing line comes only after two or more.
  if (error != 0 && retry > 1) {
    events_.Log(3, "File error " + std::to_string(error) + " on open - " + entry.real + ", " +
                       std::to_string(retry) + " retries failed");
  }
  return error;
}

void SftpSession::ProcessRead(uint32_t id, SftpReader& in) {
  const std::string_view handle = in.String();
  const uint64_t offset = in.Int64();
  // A client asking for a megabyte gets at most kMaxRead bytes and must ask again for the rest.
  const uint32_t length = std::min(in.Int(), kMaxRead);
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  SftpOpenFile* open = handles_.File(handle);
  // READ, WRITE, FSTAT and FSETSTAT answer an unknown handle with end of file, while CLOSE answers
  // it with OK.
  if (open == nullptr) return SendStatus(id, kFxEof);
  // A write-only handle: nothing is read, so no download begins.
  if (!open->readable) return SendStatus(id, kFxPermissionDenied);
  if (open->transfer.lastRequest == kFxpOpen) {
    events_.TransferAllowed(false);
    events_.Log(4, "Download of '" + open->transfer.clientPath + "'" + ExistingPart(offset));
  }
  open->transfer.lastRequest = kFxpRead;
  // The file calls take signed offsets. A position beyond their range lies past the end of any
  // file, so it reads as the end.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return SendStatus(id, kFxEof);
  SftpWriter reply(kFxpData);
  reply.Int(id);
  // The length goes before the data but is known only after the read, so its position is kept and
  // the number patched in. The file is read straight into the reply, which saves a copy.
  const size_t lengthAt = reply.Size();
  reply.Int(length);
  size_t got = 0;
  const int error = session::FileArea::ReadAt(open->file, static_cast<int64_t>(offset),
                                              {reply.Extend(length), length}, got);
  if (error != 0) return SendStatus(id, StatusOfErrno(error));
  // Zero bytes read means the end of the file, and a request for zero bytes is answered the same
  // way.
  if (got == 0) return SendStatus(id, kFxEof);
  // With 32768 bytes asked for and 1000 read, 31768 are cut from the end and the length becomes
  // 1000.
  reply.Shrink(length - got);
  reply.PatchInt(lengthAt, static_cast<uint32_t>(got));
  open->transfer.bytes += static_cast<int64_t>(got);
  events_.DataMoved();
  Send(reply);
  // The wait comes after the reply was handed over, so it delays the next request and not the data
  // just read.
  ThrottleDownload(*open);
}

// Compares the average since OPEN with the limit, not the current speed, so a slow start leaves
// room for a faster stretch later.
void SftpSession::ThrottleDownload(SftpOpenFile& open) {
  if (settings_.downloadLimit <= 0) return;
  int64_t now = events_.NowMillis();
  // Reads that fall in the same millisecond as the last check are not measured again.
  if (now == open.throttledMillis) return;
  for (;;) {
    // The first second counts as whole, which avoids a division by zero. At a limit of 1000, 5000
    // bytes after 2 seconds average 2500, so the loop waits second by second until 5 seconds have
    // passed and the average is 1000.
    const int64_t seconds = std::max<int64_t>(1, (now - open.startMillis) / 1000);
    if (open.transfer.bytes / seconds <= settings_.downloadLimit) break;
    const int64_t until = now + 1000;
    bool running = true;
    while (running && now < until) {
      running = events_.Pause(kThrottleStepMillis);
      now = events_.NowMillis();
    }
    if (!running) break;
  }
  open.throttledMillis = now;
}

void SftpSession::ProcessWrite(uint32_t id, SftpReader& in) {
  const std::string_view handle = in.String();
  const uint64_t offset = in.Int64();
  const std::string_view data = in.String();
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  SftpOpenFile* open = handles_.File(handle);
  if (open == nullptr) return SendStatus(id, kFxEof);
  if (open->transfer.lastRequest == kFxpOpen) {
    events_.TransferAllowed(true);
    events_.Log(3, "Upload of '" + open->transfer.clientPath + "'" + ExistingPart(offset));
  }
  open->transfer.lastRequest = kFxpWrite;
  if (!open->writable) return SendStatus(id, kFxPermissionDenied);
  if (offset > static_cast<uint64_t>(INT64_MAX)) return SendStatus(id, kFxFailure);
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  const int error = area_.WriteAt(open->file, static_cast<int64_t>(offset), bytes);
  // The exchange marks the file as refused and passes on the earlier mark, so the first refusal
  // writes a log line and repeated WRITE requests on the same handle do not.
  if (error == EDQUOT)
    return RefuseOverQuota(id, open->transfer.clientPath, std::exchange(open->quotaRefused, true));
  if (error != 0) return SendStatus(id, StatusOfErrno(error));
  // The count grows only after a write without error, so the transfer line reports bytes that
  // reached the file.
  open->transfer.bytes += static_cast<int64_t>(data.size());
  events_.DataMoved();
  SendStatus(id, kFxOk);
}

void SftpSession::LogTransfer(const SftpTransfer& transfer, bool aborted) {
  const bool upload = transfer.lastRequest == kFxpWrite || transfer.direction == kDirectionUpload;
  const std::string kind = aborted ? "Aborted" : upload ? "Upload of" : "Download of";
  session::DirEntry facts;
  // The size is looked up by path when the line is written, and a file that is no longer there
  // counts as 0. TransferEnded hears whether the size is above zero, not whether bytes were moved.
  const int64_t size = area_.StatPath(transfer.path, facts) ? facts.size : 0;
  events_.Log(upload ? 3 : 4, kind + " " + transfer.path + ", transferred " +
                                  std::to_string(transfer.bytes) +
                                  " bytes, file size = " + std::to_string(size));
  events_.TransferEnded(size != 0);
}

void SftpSession::ProcessClose(uint32_t id, SftpReader& in) {
  const std::string_view handle = in.String();
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  // Folders and files share one CLOSE request, so the listings are tried first.
  if (handles_.DropListing(handle)) return SendStatus(id, kFxOk);
  SftpOpenFile open;
  // Taking the file out of the table makes this function its owner, so a second CLOSE of the
  // handle finds nothing and answers OK.
  if (!handles_.TakeFile(handle, open)) return SendStatus(id, kFxOk);
  // What was written into a file removed or replaced meanwhile is in no file.
  const bool lost = open.writable && session::FileArea::StillNamed(open.file) != 0;
  // StillNamed needs the open file, so it must run before this. Closing first also means that the
  // later steps work on a file the session no longer holds open.
  open.file.Close();
  const SftpTransfer& transfer = open.transfer;
  LogTransfer(transfer, false);
  events_.SetAction(0);
  // A lost upload returns before AfterTransfer, so nothing is done with a path that may now name
  // another file.
  if (lost) {
    events_.Log(3, "Upload of " + transfer.path +
                       " failed: the file was removed or replaced while it was uploaded");
    return SendStatus(id, kFxFailure);
  }
  // A file opened and closed without a READ or WRITE is reported as not moved.
  const bool moved = transfer.lastRequest == kFxpRead || transfer.lastRequest == kFxpWrite;
  SendStatus(id, events_.AfterTransfer(transfer, moved) ? kFxOk : kFxFailure);
}

// ---- Attributes ----------------------------------------------------------------------------

void SftpSession::ProcessStat(uint32_t id, SftpReader& in, bool itself) {
  const std::string path = FromClient(in.String());
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const session::AreaReach reach = Reach(session::FileOp::kDescribe, path, itself);
  if (!reach.Reached()) return SendStatus(id, StatusOf(reach));
  const session::AreaEntry& entry = reach.entry;
  // With links allowed LSTAT describes what a link leads to and marks it, as listings do;
  // otherwise the link itself.
  session::DirEntry facts;
  // STAT follows a link in either case. LSTAT follows it when links are allowed and otherwise
  // describes the link.
  if (!session::FileArea::Stat(entry, facts, !itself || settings_.allowLinks)) {
    events_.Log(9, "STAT " + entry.real + " not found...");
    return SendStatus(id, kFxNoSuchFile);
  }
  // STAT answers for the target alone, so the link mark is cleared before AttrsOf could turn the
  // type bits into those of a regular file.
  if (!itself) facts.symlink = false;
  events_.Log(9, "STAT " + entry.real + " requested...");
  SendAttrs(id, AttrsOf(facts));
}

void SftpSession::ProcessFstat(uint32_t id, SftpReader& in) {
  const std::string_view handle = in.String();
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  const SftpOpenFile* open = handles_.File(handle);
  session::DirEntry facts;
  // The open file is asked, not its path, so the answer still holds after the file was renamed.
  if (open == nullptr || session::FileArea::Stat(open->file, facts) != 0)
    return SendStatus(id, kFxEof);
  SendAttrs(id, AttrsOf(facts));
}

int SftpSession::ApplyAttrs(const session::AreaFile& file, const SftpAttrs& attrs) {
  // The size is set first because changing it updates the modification time, which would undo a
  // time set before. When it fails, the time is left alone.
  if ((attrs.flags & kAttrSize) != 0) {
    if (attrs.size > static_cast<uint64_t>(INT64_MAX)) return EINVAL;
    if (const int error = area_.Truncate(file, static_cast<int64_t>(attrs.size))) return error;
  }
  const uint32_t timeFlag = version_ >= 4 ? kAttrModifyTime : kAttrAccessTime;
  if ((attrs.flags & timeFlag) != 0)
    return platform::SetModifiedTime(file.fd.get(), attrs.modifyTime);
  return 0;
}

int SftpSession::SetFolderTime(const session::AreaEntry& folder, const SftpAttrs& attrs) {
  // A folder has no size to set. EISDIR reaches the client as permission denied through
  // StatusOfErrno.
  if ((attrs.flags & kAttrSize) != 0) return EISDIR;
  // The caller has made sure that a size or a time was given, so with the size ruled out the time
  // is present.
  return area_.SetModifiedTime(folder, attrs.modifyTime);
}

void SftpSession::ProcessSetstat(uint32_t id, SftpReader& in) {
  const std::string path = FromClient(in.String());
  SftpAttrs attrs;
  attrs.Get(version_, in);
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  // A request with both a size and a time is checked as a change of size.
  const session::FileOp op =
      (attrs.flags & kAttrSize) != 0 ? session::FileOp::kSetSize : session::FileOp::kSetTimes;
  const session::AreaReach reach = Reach(op, path);
  if (!reach.Reached()) return SendStatus(id, StatusOf(reach));
  const session::AreaEntry& entry = reach.entry;
  const uint32_t timeFlag = version_ >= 4 ? kAttrModifyTime : kAttrAccessTime;
  // Permissions are accepted and left as they are.
  if ((attrs.flags & (kAttrSize | timeFlag)) == 0) return SendStatus(id, kFxOk);
  // An empty name means that the path led to a folder itself, which is not opened for writing as a
  // file is.
  if (entry.name.empty()) return SendStatus(id, StatusOfErrno(SetFolderTime(entry, attrs)));
  session::AreaFile file;
  if (const int error = area_.OpenFile(entry, O_WRONLY, file))
    return SendStatus(id, StatusOfErrno(error));
  const int error = ApplyAttrs(file, attrs);
  if (error == EDQUOT) return RefuseOverQuota(id, std::string(path));
  events_.Log(8, "SETSTAT " + entry.real + "...");
  SendStatus(id, StatusOfErrno(error));
}

void SftpSession::ProcessFsetstat(uint32_t id, SftpReader& in) {
  const std::string_view handle = in.String();
  SftpAttrs attrs;
  attrs.Get(version_, in);
  if (in.Truncated()) return SendStatus(id, kFxBadMessage);
  SftpOpenFile* open = handles_.File(handle);
  if (open == nullptr) return SendStatus(id, kFxEof);
  // The right to write was settled at OPEN, so the handle's own mark is enough and no path is
  // checked again.
  if (!open->writable) return SendStatus(id, kFxPermissionDenied);
  const int error = ApplyAttrs(open->file, attrs);
  if (error == EDQUOT)
    return RefuseOverQuota(id, open->transfer.clientPath, std::exchange(open->quotaRefused, true));
  SendStatus(id, StatusOfErrno(error));
}

// ---- Quota ---------------------------------------------------------------------------------

void SftpSession::RefuseOverQuota(uint32_t id, const std::string& clientPath, bool logged) {
  if (!logged) events_.Log(3, "Upload of " + clientPath + " denied, quota failed");
  // The quota text travels in the message, so a client below version 3 sees only the code.
  SendStatus(id, kFxBadMessage, SftpStatusText(kFxQuotaExceeded));
}

void SftpSession::RefuseAtCap(uint32_t id, std::string_view what) {
  events_.Log(3, "SFTP request refused: " + std::string(what) + " on this connection");
  SendStatus(id, kFxFailure);
}

}  // namespace ssh
