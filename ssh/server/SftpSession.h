#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "session/FileArea.h"
#include "ssh/server/SftpAttrs.h"
#include "ssh/server/SftpHandles.h"
#include "ssh/server/SftpPacket.h"

class CSUser;
class CUT_StringList;

namespace ssh {

class SftpEvents;
class SftpOutput;

// What the domain and the user allow an SFTP session.
struct SftpSettings {
  bool allowVersion4 = false;  // the domain's "DSFTP" and the user's "sftpv4"
  uint32_t existsStatus = 4;   // STATUS when a target exists ("sftpfe")
  bool showHidden = false;     // "SH"
  bool allowLinks = false;     // "ASL": links listed and followed inside the area
  int64_t listingLimit = 0;    // "DLMT": entries per listing, 0 none
  int64_t downloadLimit = 0;   // the user's "MxDL": bytes per second, 0 none
  int openRetries = 0;         // "SRty": repetitions of a failed OPEN, a second apart
  int charsetMode = 0;         // "UTF8S": the names clients send and get (ProtocolText)
  // The domain's virtual folders (outliving the engine), shown in the folders they name.
  const CUT_StringList* virtualFolders = nullptr;
  // The handles and listings of the connection's SFTP channels (outliving the engine); none:
  // the engine counts its own.
  SessionTally* tally = nullptr;
};

// The SFTP protocol engine of one channel (versions 3 and 4): assembles requests from the
// channel's data, checks every path through the session's file area and its rights, and sends
// one reply per request, in request order, to its output. The area, user, output and events
// outlive the engine.
class SftpSession {
public:
  static constexpr uint32_t kMaxRead = 163840;
  static constexpr size_t kEntriesPerName = 101;

  SftpSession(session::FileArea& area, CSUser& user, const SftpSettings& settings,
              SftpOutput& output, SftpEvents& events);
  // Open files end with an aborted transfer line.
  ~SftpSession();
  SftpSession(const SftpSession&) = delete;
  SftpSession& operator=(const SftpSession&) = delete;

  // Takes channel data of any size from the front of `data`, advancing it: every request it
  // completes is answered. Stops early, leaving the rest in `data`, once the output is full.
  // False when the channel must close (a declared length of 0 or above the largest packet).
  [[nodiscard]] bool OnReceive(std::span<const uint8_t>& data);
  [[nodiscard]] int Version() const { return version_; }
  [[nodiscard]] const SftpHandles& Handles() const { return handles_; }

private:
  void ProcessPacket(const SftpPacket& packet);

  // ---- Replies
  void Send(SftpWriter& reply);
  void SendStatus(uint32_t id, uint32_t code, std::string_view message = {});
  void SendHandle(uint32_t id, const std::string& handle);
  void SendAttrs(uint32_t id, const SftpAttrs& attrs);
  [[nodiscard]] SftpAttrs AttrsOf(const session::DirEntry& entry) const;

  // ---- Names: a client's path or name in the program's text, and a name as the client gets it;
  // a name sent comes back to the same file, also one whose bytes are not UTF-8.
  [[nodiscard]] std::string FromClient(std::string_view text) const;
  [[nodiscard]] std::string ToClient(std::string_view text) const;

  // ---- Paths: the file area's resolver with the session's links and virtual folders.
  [[nodiscard]] session::AreaReach Reach(session::FileOp op, std::string_view clientPath,
                                         bool itself = false) const;
  // The STATUS of what Reach answered (kFxOk when reached).
  [[nodiscard]] uint32_t StatusOf(const session::AreaReach& reach) const;
  [[nodiscard]] uint32_t StatusOfErrno(int error) const;
  // The virtual folder named `name` and shown in the local folder `folder`: its index or -1.
  [[nodiscard]] int VirtualFolderIn(const std::string& folder, std::string_view name) const;
  // The log line of a listing whose folder (the mapped local path) is missing.
  void LogMissingFolder(const std::string& local) const;
  // The next entry a listing hands out: the folder's entries that are shown, up to the listing
  // limit, then the virtual folders shown in it. False when none is left.
  [[nodiscard]] bool NextListed(SftpListing& listing, session::DirEntry& out) const;
  // Whether a listing shows an entry of its folder.
  [[nodiscard]] bool Listed(const SftpListing& listing, const session::DirEntry& entry) const;
  // Lets a listing's folder go once read, and takes up the virtual folders shown in it.
  void EndFolder(SftpListing& listing) const;
  // Adds the virtual folders shown in the listing's folder to those it hands out.
  void AddVirtualFolders(SftpListing& listing) const;
  // The client path of a real path in an entered virtual folder; empty when in none.
  [[nodiscard]] std::string ClientPathInVirtualFolder(const std::string& real) const;

  // ---- Requests
  void ProcessInit(SftpReader& in);
  void ProcessOpen(uint32_t id, SftpReader& in);
  void ProcessClose(uint32_t id, SftpReader& in);
  void ProcessRead(uint32_t id, SftpReader& in);
  void ProcessWrite(uint32_t id, SftpReader& in);
  void ProcessStat(uint32_t id, SftpReader& in, bool itself);
  void ProcessFstat(uint32_t id, SftpReader& in);
  void ProcessSetstat(uint32_t id, SftpReader& in);
  void ProcessFsetstat(uint32_t id, SftpReader& in);
  void ProcessRealpath(uint32_t id, SftpReader& in);
  void ProcessOpendir(uint32_t id, SftpReader& in);
  void ProcessReaddir(uint32_t id, SftpReader& in);
  void ProcessMkdir(uint32_t id, SftpReader& in);
  void ProcessRmdir(uint32_t id, SftpReader& in);
  void ProcessRemove(uint32_t id, SftpReader& in);
  void ProcessRename(uint32_t id, SftpReader& in);
  void ProcessExtended(uint32_t id, SftpReader& in);
  void ProcessCopyFile(uint32_t id, SftpReader& in);

  // The state and action of a copy or rename follow its source as an upload's check: allowed
  // when the source was reached.
  void CheckSourceAsUpload(const session::AreaReach& source);
  // Applies size and modification time to an opened file: 0 or the errno; EDQUOT, with nothing
  // applied, when the quota does not let the file grow to the size.
  [[nodiscard]] int ApplyAttrs(const session::AreaFile& file, const SftpAttrs& attrs);
  // ---- Quota
  // The upload refusal of a request that would take the user past the quota, logged unless
  // `logged` (the file's upload was refused before).
  void RefuseOverQuota(uint32_t id, const std::string& clientPath, bool logged = false);
  // Opens with the domain's repetitions of a failed attempt: 0 or the last errno.
  [[nodiscard]] int OpenWithRetries(const session::AreaEntry& entry, int flags,
                                    session::AreaFile& file);
  // Waits while the download's average exceeds the user's limit.
  void ThrottleDownload(SftpOpenFile& open);
  // Applies the modification time to a folder (a size is refused): 0 or the errno.
  [[nodiscard]] int SetFolderTime(const session::AreaEntry& folder, const SftpAttrs& attrs);
  // The transfer line of a closed or aborted file.
  void LogTransfer(const SftpTransfer& transfer, bool aborted);
  // STATUS "Failure" for a request beyond a cap of the connection, with its log line.
  void RefuseAtCap(uint32_t id, std::string_view what);

  session::FileArea& area_;
  CSUser& user_;
  SftpSettings settings_;
  SftpOutput& output_;
  SftpEvents& events_;
  SftpFramer framer_;
  SftpHandles handles_;
  int version_ = 3;
};

}  // namespace ssh
