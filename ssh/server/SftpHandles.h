#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session/FileArea.h"
#include "ssh/server/SftpEvents.h"

namespace ssh {

// A file open behind a handle, with its transfer.
struct SftpOpenFile {
  session::AreaFile file;
  bool writable = false;
  SftpTransfer transfer;
  int64_t startMillis = 0;      // the download limit's clock at the open
  int64_t throttledMillis = 0;  // and when the limit was last measured
};

// A folder listing behind a handle: the entries are read at the first READDIR and handed out in
// replies of at most 101.
struct SftpListing {
  std::string folder;   // confined real folder
  std::string pattern;  // a name or wildcard pattern the entries must match; empty for all
  bool notListable = false;
  bool read = false;
  std::vector<session::DirEntry> entries;
  size_t next = 0;
};

// The open files and listings of one SFTP session, each behind a handle string of its own that
// is never given out twice.
class SftpHandles {
public:
  static constexpr size_t kMaxFiles = 64;
  static constexpr size_t kMaxListings = 64;

  // The new handle, or an empty text when the table of that kind is full.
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
    for (auto& [handle, file] : files_) visit(file);
    files_.clear();
  }
  [[nodiscard]] size_t FileCount() const { return files_.size(); }
  [[nodiscard]] size_t ListingCount() const { return listings_.size(); }

private:
  [[nodiscard]] std::string NextHandle();

  uint64_t counter_ = 0;
  std::map<std::string, SftpOpenFile, std::less<>> files_;
  std::map<std::string, SftpListing, std::less<>> listings_;
};

}  // namespace ssh
