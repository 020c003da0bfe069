/*
 * Keeps a session's open files and listings in two maps keyed by handle text, each entry paired
 * with one slot in the tally. Adding takes the slot before the entry is stored; removal or
 * destruction gives it back, so a shared tally must outlive the table.
 */
#include "ssh/server/SftpHandles.h"

#include <utility>

namespace ssh {

SftpHandles::~SftpHandles() {
  for (size_t i = 0; i < files_.size(); ++i) tally_->ReleaseFile();
  for (size_t i = 0; i < listings_.size(); ++i) tally_->ReleaseListing();
}

std::string SftpHandles::NextHandle() {
  // One counter serves both maps, so a file handle never equals a listing handle; the first one
  // given out is "1".
  return std::to_string(++counter_);
}

std::string SftpHandles::AddFile(SftpOpenFile file) {
  if (!tally_->TakeFile()) return {};
  std::string handle = NextHandle();
  files_.emplace(handle, std::move(file));
  return handle;
}

std::string SftpHandles::AddListing(SftpListing listing) {
  if (!tally_->TakeListing()) return {};
  std::string handle = NextHandle();
  listings_.emplace(handle, std::move(listing));
  return handle;
}

SftpOpenFile* SftpHandles::File(std::string_view handle) {
  // Map nodes do not move, so the returned pointer survives changes to other handles and ends with
  // the removal of its own entry.
  const auto found = files_.find(handle);
  return found == files_.end() ? nullptr : &found->second;
}

SftpListing* SftpHandles::Listing(std::string_view handle) {
  const auto found = listings_.find(handle);
  return found == listings_.end() ? nullptr : &found->second;
}

bool SftpHandles::TakeFile(std::string_view handle, SftpOpenFile& out) {
  const auto found = files_.find(handle);
  if (found == files_.end()) return false;
  // The file must be moved out first, because the erase destroys the map's entry.
  out = std::move(found->second);
  files_.erase(found);
  tally_->ReleaseFile();
  return true;
}

bool SftpHandles::DropListing(std::string_view handle) {
  const auto found = listings_.find(handle);
  if (found == listings_.end()) return false;
  listings_.erase(found);
  tally_->ReleaseListing();
  return true;
}

}  // namespace ssh
