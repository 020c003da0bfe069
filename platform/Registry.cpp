/*
 * Keeps typed values in one text file that is read anew for each call, with no copy held in
 * between. Reads parse the file without taking the lock and then look up the key or value. Changes
 * pass Update a small lambda, which edits the parsed content while the lock file is held and
 * reports whether anything changed; only then is the file written back. Parsing, lookup and
 * editing are left to RegistryData, while the code here adds locking, file access and errno
 * results.
 */
#include "platform/Registry.h"

#include <cerrno>

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "platform/RegistryData.h"
#include "platform/SiteFolders.h"

namespace platform {
namespace {

constexpr char kFileName[] = "registry";
constexpr char kLockFileName[] = "registry.lock";

RegistryData::Value MakeDword(std::string_view name, uint32_t dword) {
  RegistryData::Value value;
  value.name = name;
  value.type = RegistryData::Type::kDword;
  value.dword = dword;
  return value;
}

}  // namespace

Registry::Registry() {
  const SiteFolders folders = GetSiteFolders();
  file_ = folders.data / kFileName;
  lockFile_ = folders.runtime / kLockFileName;
}

Registry::Registry(std::filesystem::path file, std::filesystem::path lockFile)
    : file_(std::move(file)), lockFile_(std::move(lockFile)) {}

// Any read failure gives an empty registry, so the readers built on this cannot tell a missing
// file from an unreadable one. ReadDwordChecked and Update read the file themselves and keep the
// two apart.
RegistryData Registry::Load() const {
  std::string text;
  if (ReadWholeFile(file_, text) != 0) return {};
  return RegistryData::Parse(text);
}

// Runs `edit` (RegistryData& -> Change) on the file's content under the lock and writes the
// result when it changed. A file that exists but cannot be read is left alone.
template <typename Edit>
int Registry::Update(std::string_view key, Edit edit) {
  // Parse drops a key whose path is not valid, so a value stored under one would be gone at the
  // next read.
  if (!RegistryData::IsValidKeyPath(key)) return EINVAL;
  // Held until return. Locking only the write would lose a change that another process made after
  // our read.
  FileLock lock(lockFile_, kLockTimeout);
  if (!lock.Held()) return lock.Error();
  std::string text;
  const int readError = ReadWholeFile(file_, text);
  // A missing file counts as empty and is created by the write below. Any other failure must stop
  // here, or that write would replace the unread content with this one edit.
  if (readError != 0 && readError != ENOENT) return readError;
  RegistryData data = RegistryData::Parse(text);
  const Change change = edit(data);
  // An edit that changes nothing, such as setting 5 where 5 is stored, succeeds without rewriting
  // the file.
  if (change.error != 0 || !change.changed) return change.error;
  return WriteFileAtomically(file_, data.Serialize(), 0600);
}

std::optional<uint32_t> Registry::ReadDword(std::string_view key, std::string_view name) const {
  const RegistryData data = Load();
  const RegistryData::Value* value = data.FindValue(key, name);
  if (!value || value->type != RegistryData::Type::kDword) return std::nullopt;
  return value->dword;
}

int Registry::ReadDwordChecked(std::string_view key, std::string_view name,
                               std::optional<uint32_t>& value) const {
  value.reset();
  std::string text;
  if (const int err = ReadWholeFile(file_, text); err != 0) return err == ENOENT ? 0 : err;
  const RegistryData data = RegistryData::Parse(text);
  const RegistryData::Value* found = data.FindValue(key, name);
  if (found != nullptr && found->type == RegistryData::Type::kDword) value = found->dword;
  return 0;
}

std::optional<std::string> Registry::ReadString(std::string_view key, std::string_view name) const {
  const RegistryData data = Load();
  const RegistryData::Value* value = data.FindValue(key, name);
  if (!value || value->type != RegistryData::Type::kString) return std::nullopt;
  return value->text;
}

bool Registry::KeyExists(std::string_view key) const {
  return Load().FindKey(key) != nullptr;
}

int Registry::WriteDword(std::string_view key, std::string_view name, uint32_t value) {
  return Update(key, [&](RegistryData& data) {
    return Change{0, data.SetValue(key, MakeDword(name, value))};
  });
}

int Registry::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  return Update(key, [&](RegistryData& data) {
    RegistryData::Value text;
    text.name = name;
    text.type = RegistryData::Type::kString;
    text.text = value;
    return Change{0, data.SetValue(key, text)};
  });
}

int Registry::DeleteValue(std::string_view key, std::string_view name) {
  return Update(key, [&](RegistryData& data) {
    const bool deleted = data.DeleteValue(key, name);
    // When nothing was removed, changed is false too, so ENOENT is returned with the file
    // untouched.
    return Change{deleted ? 0 : ENOENT, deleted};
  });
}

int Registry::DeleteKey(std::string_view key) {
  return Update(key, [&](RegistryData& data) {
    const bool deleted = data.DeleteKey(key);
    return Change{deleted ? 0 : ENOENT, deleted};
  });
}

// If 1 is stored and two processes exchange it for 0, the one that gets the lock first receives 1
// and the other receives 0.
int Registry::ExchangeDword(std::string_view key, std::string_view name, uint32_t value,
                            uint32_t& previous) {
  uint32_t before = 0;
  const int err = Update(key, [&](RegistryData& data) {
    const RegistryData::Value* old = data.FindValue(key, name);
    // Copied out before SetValue, which may overwrite the value that old points to.
    if (old && old->type == RegistryData::Type::kDword) before = old->dword;
    return Change{0, data.SetValue(key, MakeDword(name, value))};
  });
  // On failure the caller's variable keeps what it held.
  if (err == 0) previous = before;
  return err;
}

}  // namespace platform
