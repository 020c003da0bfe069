#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session/FileArea.h"
#include "ssh/server/SessionLimits.h"
#include "ssh/server/SftpEvents.h"

namespace ssh {

// A file open behind a handle, with its transfer.
struct SftpOpenFile {
  session::AreaFile file;
  bool readable = false;  // opened for reading: the download right allows it
  bool writable = false;
  SftpTransfer transfer;
  int64_t startMillis = 0;      // the download limit's clock at the open
  int64_t throttledMillis = 0;  // and when the limit was last measured
  bool quotaRefused = false;    // a write was refused for the quota: logged once
};

// A folder listing behind a handle: the folder's entries are read as READDIR asks for them, then
// the virtual folders shown in it.
struct SftpListing {
  std::string folder;   // confined real folder
  std::string pattern;  // a name or wildcard pattern the entries must match; empty for all
  bool notListable = false;
  session::FolderEntries entries;  // open until its last entry or the listing limit is read
  int64_t listed = 0;              // entries of the folder handed out
  std::vector<session::DirEntry> virtualFolders;  // shown once the folder's entries are read
  size_t nextVirtual = 0;
};

// The open files and listings of one SFTP session, each behind a handle string of its own that
// is never given out twice. They count against the connection's caps (SessionLimits.h), in the
// tally its SFTP channels share, or in the table's own one.
class SftpHandles {
public:
  explicit SftpHandles(SessionTally* shared = nullptr)
      : tally_(shared != nullptr ? shared : &own_) {}
  // What the table still holds leaves the tally.
  ~SftpHandles();
  SftpHandles(const SftpHandles&) = delete;
  SftpHandles& operator=(const SftpHandles&) = delete;

  // The new handle, or an empty text when the connection holds its cap of that kind.
  [[nodiscard]] std::string AddFile(SftpOpenFile file);
  [[nodiscard]] std::string AddListing(SftpListing listing);
  // nullptr when the handle names no open file (or listing).
  [[nodiscard]] SftpOpenFile* File(std::string_view handle);
  [[nodiscard]] SftpListing* Listing(std::string_view handle);
  // Removes a file handle, handing its file to `out`; false when there is none.
  [[nodiscard]] bool TakeFile(std::string_view handle, SftpOpenFile& out);
  // Removes a listing handle; false when there is none.
  bool DropListing(std::string_view handle);
  // Removes every open file, handing each to `visit` (for its aborted transfer line).
  template <typename Visit>
  void DrainFiles(Visit visit) {
    for (auto& [handle, file] : files_) {
      visit(file);
      tally_->ReleaseFile();
    }
    files_.clear();
  }
  [[nodiscard]] size_t FileCount() const { return files_.size(); }
  [[nodiscard]] size_t ListingCount() const { return listings_.size(); }

private:
  [[nodiscard]] std::string NextHandle();

  SessionTally own_;
  SessionTally* tally_;
  uint64_t counter_ = 0;
  std::map<std::string, SftpOpenFile, std::less<>> files_;
  std::map<std::string, SftpListing, std::less<>> listings_;
};

}  // namespace ssh
