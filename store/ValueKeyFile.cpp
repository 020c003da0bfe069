/*
 * Loads three keys from one file of fixed size and creates that file when it is missing. Creation
 * goes through a temporary file that is written, synced and then linked to the final name. The
 * keys handed out are read from the final file, so processes that start together end up with the
 * same ones.
 */
#include "store/ValueKeyFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <string>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/UniqueFd.h"

namespace {

// 48 bytes: value at 0 to 15, stage1 at 16 to 31, stage2 at 32 to 47. ReadKeys relies on this
// order.
constexpr size_t kFileSize = 3 * ValueKeys::kKeySize;

// write() may take only part of the data: if 20 of 48 bytes go out, the loop continues with the
// other 28. Returns 0 or the errno.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes fresh keys to a private temporary file and links it to `file`: link() never replaces an
// existing name, so a concurrent creator's keys win and a reader never sees a partial file.
int CreateKeyFile(const std::filesystem::path& file) {
  uint8_t bytes[kFileSize];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return EIO;
  // The temporary name lies beside the target because link() works only within one file system.
  std::string temp = file.string() + ".XXXXXX";
  platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_EXCL, mode 0600
  if (!fd.valid()) {
    OPENSSL_cleanse(bytes, sizeof bytes);
    return errno;
  }
  int err = WriteAll(fd.get(), bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  // Synced before the link, so that the final name does not appear ahead of its data on disk.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  fd.Reset();
  // EEXIST counts as success: another creator was first, and its file is the one read afterwards.
  if (err == 0 && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST) err = errno;
  ::unlink(temp.c_str());
  return err;
}

int ReadKeys(const std::filesystem::path& file, ValueKeys& keys) {
  std::string bytes;
  if (const int err = platform::ReadWholeFile(file, bytes); err != 0) return err;
  int err = 0;
  // A file of the wrong size leaves `keys` untouched.
  if (bytes.size() != kFileSize) {
    err = EINVAL;
  } else {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    std::copy(p, p + ValueKeys::kKeySize, keys.value.begin());
    std::copy(p + ValueKeys::kKeySize, p + 2 * ValueKeys::kKeySize, keys.stage1.begin());
    std::copy(p + 2 * ValueKeys::kKeySize, p + kFileSize, keys.stage2.begin());
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return err;
}

}  // namespace

ValueKeys::~ValueKeys() {
  OPENSSL_cleanse(value.data(), value.size());
  OPENSSL_cleanse(stage1.data(), stage1.size());
  OPENSSL_cleanse(stage2.data(), stage2.size());
}

int LoadOrCreateValueKeys(const std::filesystem::path& file, ValueKeys& keys) {
  const int err = ReadKeys(file, keys);
  // Only a missing file leads to creation. Any other error, a wrong size included, is returned,
  // because new keys could not decrypt values stored under the old ones.
  if (err != ENOENT) return err;
  if (const int created = CreateKeyFile(file); created != 0) return created;
  return ReadKeys(file, keys);
}
