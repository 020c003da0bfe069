#include "session/UploadTemporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/OpenFiles.h"

namespace session {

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
