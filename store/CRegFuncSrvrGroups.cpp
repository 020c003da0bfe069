// Group and notification records in the configuration store: Groups\<g> with Groups\<g>\Perms,
// and Notification\<n>.
#include <algorithm>
#include <string>

#include "records/CSGroup.h"
#include "records/CSNotification.h"
#include "store/CRegFuncSrvr.h"

namespace {

// Marks a stored notification password as cipher text.
constexpr char kCipherMark = '\x1B';

std::string GroupSection(int32_t id) { return "Groups\\" + std::to_string(id); }
std::string NotificationSection(int32_t id) { return "Notification\\" + std::to_string(id); }

}  // namespace

// The id passed in selects the section and is then replaced by the stored G1. On false it is
// therefore 0, while the other fields keep what they held, so a caller that still needs the id
// must keep a copy.
bool CRegFuncSrvr::LoadGroup(CSGroup& group) {
  std::scoped_lock recordLock(recordLock_);
  std::scoped_lock fileLock(fileLock_);
  const std::string section = GroupSection(group.id);
  group.id = ReadInt(section, "G1", 0);
  if (group.id == 0) return false;
  group.g2 = ReadInt(section, "G2", 0);
  group.g5 = ReadInt(section, "G5", 0);
  group.SetName(ReadStringWhole(section, "G3"));
  group.SetDescription(ReadStringWhole(section, "G4"));
  group.ClearPermissions();
  for (size_t i = 0; i < CSBase::kMaxPermissions; ++i) {
    // The first entry that AddPermission refuses ends the list, so the entries have to be numbered
    // without gaps.
    if (!group.AddPermission(ReadStringWhole(section + "\\Perms", std::to_string(i)))) break;
  }
  return true;
}

bool CRegFuncSrvr::SaveGroup(const CSGroup& group) {
  std::scoped_lock recordLock(recordLock_);
  const auto& entries = group.Permissions();
  // All texts are tested before any write, so a refusal changes nothing in the stored group.
  const bool storable = StoreFile::CanHold(group.name) && StoreFile::CanHold(group.description) &&
                        std::all_of(entries.begin(), entries.end(), [](const std::string& e) { return StoreFile::CanHold(e); });
  std::scoped_lock fileLock(fileLock_);
  if (!opened_ || !storable) {
    lastFileError_ = "Can't store group " + group.name + ": a text cannot be stored";
    return false;
  }
  const std::string section = GroupSection(group.id);
  // G1 repeats the id already in the section name; LoadGroup takes a non-zero G1 as the sign that
  // the record exists.
  bool ok = WriteInt(section, "G1", group.id);
  ok = WriteInt(section, "G2", group.g2) && ok;
  ok = WriteInt(section, "G5", group.g5) && ok;
  ok = WriteString(section, "G3", group.name) && ok;
  ok = WriteString(section, "G4", group.description) && ok;
  // Clears the old entries first, since a shorter new list would otherwise be followed by the tail
  // of the longer old one.
  DeleteSection(section + "\\Perms");
  for (size_t i = 0; i < entries.size(); ++i) ok = WriteString(section + "\\Perms", std::to_string(i), entries[i]) && ok;
  return ok;
}

// False means only that the id is 0. A missing section is not reported; the fields then hold what
// the reads return for absent values.
bool CRegFuncSrvr::LoadNotification(CSNotification& notification) {
  if (notification.id == 0) return false;
  std::string password;
  {
    // Both locks end with this block, so the decryption below, which may write to the server log,
    // runs without them.
    std::scoped_lock recordLock(recordLock_);
    std::scoped_lock fileLock(fileLock_);
    const std::string section = NotificationSection(notification.id);
    for (const CSNotification::TextField& f : CSNotification::TextFields()) {
      notification.*(f.field) = ReadStringWhole(section, f.name);
    }
    for (const CSNotification::NumberField& f : CSNotification::NumberFields()) {
      notification.*(f.field) = ReadInt(section, f.name, 0);
    }
    password = ReadStringWhole(section, "NN4");
  }
  // Older files hold the password in plain text, without the mark.
  if (!password.empty() && password.front() == kCipherMark) {
    // The mark has to go first: decryption accepts only hexadecimal digits and would turn the
    // marked text into an empty one.
    password.erase(0, 1);
    DecryptValue(password);
  }
  notification.password = std::move(password);
  return true;
}

bool CRegFuncSrvr::SaveNotification(const CSNotification& notification) {
  if (notification.id == 0) return false;
  std::scoped_lock recordLock(recordLock_);
  bool storable = true;
  for (const CSNotification::TextField& f : CSNotification::TextFields()) {
    storable = storable && StoreFile::CanHold(notification.*(f.field));
  }
  // Encrypts a copy, so the caller's record keeps its plain text.
  std::string password = notification.password;
  if (!password.empty()) storable = storable && EncryptValue(password);
  std::scoped_lock fileLock(fileLock_);
  if (!opened_ || !storable) {
    lastFileError_ = "Can't store notification " + notification.description +
                     ": a text or the password cannot be stored";
    return false;
  }
  const std::string section = NotificationSection(notification.id);
  bool ok = true;
  for (const CSNotification::TextField& f : CSNotification::TextFields()) {
    ok = WriteString(section, f.name, notification.*(f.field)) && ok;
  }
  // An empty password is written without the mark and so reads back as empty.
  ok = WriteString(section, "NN4", password.empty() ? password : kCipherMark + password) && ok;
  for (const CSNotification::NumberField& f : CSNotification::NumberFields()) {
    ok = WriteInt(section, f.name, notification.*(f.field)) && ok;
  }
  return ok;
}

int32_t CRegFuncSrvr::NewNotificationId() {
  std::scoped_lock recordLock(recordLock_);
  std::scoped_lock fileLock(fileLock_);
  // Takes the current time, or one more than the last id if that is larger. With time 1000 and
  // last id 1000 it starts at 1001, and goes on to 1002 if section 1001 exists.
  int32_t id = std::max(static_cast<int32_t>(Now()), lastNotificationId_.load() + 1);
  while (config_.Ini().FindSection(NotificationSection(id)) >= 0) ++id;
  // Remembered so that a second call in the same second gets another id even when the first
  // notification has not been saved yet.
  lastNotificationId_ = id;
  return id;
}
