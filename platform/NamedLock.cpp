#include "platform/NamedLock.h"

#include <cerrno>
#include <string>

#include "platform/SiteFolders.h"

namespace platform {

std::optional<std::filesystem::path> NamedLockPath(std::string_view name) {
  if (name.empty() || name.size() > kMaxNamedLockName) return std::nullopt;
  if (name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return std::nullopt;
  return GetSiteFolders().runtime / (std::string(name) + ".mutex");
}

NamedLock::NamedLock(std::string_view name, std::chrono::milliseconds timeout) {
  const auto path = NamedLockPath(name);
  if (path) lock_.emplace(*path, timeout);
}

int NamedLock::Error() const {
  return lock_ ? lock_->Error() : EINVAL;
}

}  // namespace platform
