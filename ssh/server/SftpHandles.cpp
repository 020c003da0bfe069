#include "ssh/server/SftpHandles.h"

#include <utility>

namespace ssh {

std::string SftpHandles::NextHandle() {
  return std::to_string(++counter_);
}

std::string SftpHandles::AddFile(SftpOpenFile file) {
  if (files_.size() >= kMaxFiles) return {};
  std::string handle = NextHandle();
  files_.emplace(handle, std::move(file));
  return handle;
}

std::string SftpHandles::AddListing(SftpListing listing) {
  if (listings_.size() >= kMaxListings) return {};
  std::string handle = NextHandle();
  listings_.emplace(handle, std::move(listing));
  return handle;
}

SftpOpenFile* SftpHandles::File(std::string_view handle) {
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
  out = std::move(found->second);
  files_.erase(found);
  return true;
}

bool SftpHandles::DropListing(std::string_view handle) {
  const auto found = listings_.find(handle);
  if (found == listings_.end()) return false;
  listings_.erase(found);
  return true;
}

}  // namespace ssh
