#include "session/UploadTemporaries.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/OpenFiles.h"

namespace session {

namespace {

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The random part of a temporary's name.
bool IsTemporaryDigits(std::string_view name) {
  return name.size() == kUploadTemporaryDigits && std::all_of(name.begin(), name.end(), IsLowerHex);
}

}  // namespace

std::string NewUploadTemporaryName() {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random ^= static_cast<uint64_t>(::getpid()) << 32;
  }
  char digits[kUploadTemporaryDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(kUploadTemporaryPrefix) + digits;
}

bool IsUploadTemporaryName(std::string_view name) {
  return name.starts_with(kUploadTemporaryPrefix) &&
         IsTemporaryDigits(name.substr(kUploadTemporaryPrefix.size()));
}

bool HasUploadTemporaryComponent(std::string_view path) {
  size_t at = 0;
  while (at < path.size()) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (IsUploadTemporaryName(path.substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

size_t RemoveStaleUploadTemporaries(const std::filesystem::path& root,
                                    const platform::OpenFiles& open) {
  size_t removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (const std::filesystem::recursive_directory_iterator end; !ec && it != end;
       it.increment(ec)) {
    if (!IsUploadTemporaryName(it->path().filename().string())) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (open.Contains(st.st_dev, st.st_ino)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace session
