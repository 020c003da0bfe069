/*
 * Keeps a configuration file in memory and saves it without losing what other processes saved
 * meanwhile. Edits go to the content at once and are also recorded in a list; a save compares the
 * hash of the bytes on disk with the remembered one and, when they differ, replays that list on a
 * fresh reading before writing. The save lock is taken before the content lock, and BeginUpdate
 * keeps the save lock for one thread over several calls. Each change of content renews the
 * generation.
 */
#include "store/StoreFile.h"

#include <cerrno>
#include <chrono>
#include <functional>
#include <sys/stat.h>

#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "text/TextConvert.h"

namespace {

// How long a save or a read waits for another process's save of the same file.
constexpr std::chrono::milliseconds kSaveLockWait{15000};
// Lookup default that no stored value can equal (values never hold a line feed).
constexpr std::string_view kMissing = "\n";

// Every process that saves the file must arrive at this same name, or the lock excludes nobody:
// "a.ini" gives "a.ini.sync.lock".
std::filesystem::path SaveLockPath(const std::filesystem::path& file) { return file.string() + ".sync.lock"; }

// Generations of every StoreFile of the process, so that two contents never share one.
std::atomic<uint64_t> lastGeneration{0};

// std::hash is only steady within one run of the program, so the result is for comparison in
// memory and must not be stored.
size_t HashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

// Compares with the file's own name rule, so that a prefix matches under the same rule as a whole
// name.
bool StartsWithName(const CIniEx& ini, std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ini.CompareNames(text.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

// fetch_add returns the old count, hence the + 1: the first object gets generation 1 and 0 stays
// free.
StoreFile::StoreFile(std::recursive_mutex& contentLock)
    : contentLock_(contentLock),
      ini_(std::make_unique<CIniEx>()),
      generation_(lastGeneration.fetch_add(1) + 1) {}

void StoreFile::Renew() {
  generation_.store(lastGeneration.fetch_add(1) + 1);
}

StoreFile::Stamp StoreFile::StampOf(const std::filesystem::path& path) {
  struct stat st{};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  Stamp stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

bool StoreFile::CanHold(std::string_view text) {
  std::string latin1;
  return text.find_first_of(std::string_view("\n\x1A", 2)) == std::string_view::npos && Utf8ToLatin1(text, latin1);
}

std::optional<platform::FileLock> StoreFile::TakeSaveLock(const std::filesystem::path& path,
                                                          bool& held) const {
  // Only a thread itself can have put its own id here, so the answer cannot change while it is
  // being used.
  if (updater_.load() == std::this_thread::get_id()) {
    held = true;
    return std::nullopt;
  }
  std::optional<platform::FileLock> lock(std::in_place, SaveLockPath(path), kSaveLockWait);
  held = lock->Held();
  return lock;
}

bool StoreFile::Open(const std::filesystem::path& path, bool create) {
  // Without the save lock (a folder where it cannot be made) the file is still read; saving
  // then fails.
  bool held = false;
  const std::optional<platform::FileLock> lock = TakeSaveLock(path, held);
  std::scoped_lock content(contentLock_);
  ini_->Clear();
  // These edits belong to the file open before; kept, they would be replayed onto the new one at
  // the next merge.
  unsaved_.clear();
  remembered_ = {};
  rememberedHash_ = 0;
  Renew();
  if (!ini_->OpenIni(path, create, true)) {
    error_ = ini_->ErrorText();
    return false;
  }
  RememberDisk();
  return true;
}

bool StoreFile::Reload() {
  std::filesystem::path path;
  {
    // The path is copied and the content lock released before the wait below; waiting with it held
    // would reverse the lock order and stall other threads for up to 15 seconds.
    std::scoped_lock content(contentLock_);
    path = ini_->FilePath();
  }
  if (path.empty()) return false;
  bool held = false;
  const std::optional<platform::FileLock> lock = TakeSaveLock(path, held);
  std::scoped_lock content(contentLock_);
  Renew();
  if (!ini_->ReloadIni()) {
    error_ = ini_->ErrorText();
    return false;
  }
  unsaved_.clear();
  RememberDisk();
  return true;
}

bool StoreFile::Save() {
  std::filesystem::path path;
  {
    std::scoped_lock content(contentLock_);
    if (!IsOpen()) {
      error_ = "No file is open";
      return false;
    }
    if (!ini_->Modified() && unsaved_.empty()) return true;
    path = ini_->FilePath();
  }
  // Wait for the other process's save without holding the content lock.
  bool held = false;
  const std::optional<platform::FileLock> lock = TakeSaveLock(path, held);
  std::scoped_lock content(contentLock_);
  if (!held) {
    error_ = "Can't lock " + path.string() + " (error=" + std::to_string(lock->Error()) + ")";
    return false;
  }
  // During the wait another thread may have opened a different file, which the lock on `path` does
  // not cover.
  if (!IsOpen() || ini_->FilePath() != path) return false;
  // Another thread may also have saved everything during the wait.
  if (!ini_->Modified() && unsaved_.empty()) return true;
  if (!MergeDisk()) return false;
  if (!ini_->WriteIni()) {
    error_ = ini_->ErrorText();
    return false;
  }
  // Cleared only after a successful write, so a failed one leaves the edits for the next try.
  // Remembering the disk then keeps our own write from looking like another process's.
  unsaved_.clear();
  RememberDisk();
  return true;
}

bool StoreFile::MergeDisk() {
  const std::filesystem::path path = ini_->FilePath();
  std::string bytes;
  const int readError = platform::ReadWholeFile(path, bytes);
  // A missing file is no error: there is nothing to merge, and the content in memory stands.
  if (readError != 0 && readError != ENOENT) {
    error_ = "Can't read " + path.string() + " (error=" + std::to_string(readError) + ")";
    return false;
  }
  // The bytes decide, not the stamp, so a file that was merely touched is not read again.
  if (readError != 0 || HashOf(bytes) == rememberedHash_) return true;
  // Another process saved since this one read the file: start from its version.
  auto fresh = std::make_unique<CIniEx>();
  if (!fresh->OpenIni(path, false, true)) {
    error_ = fresh->ErrorText();
    return false;
  }
  Replay(*fresh);
  // The old object dies here, and with it references obtained earlier from Ini() or Path(). The
  // edits stay in `unsaved_`, as they are still not on disk. If another process stored A=1 and
  // this one B=2, the result holds both; for the same key, this process's value wins.
  ini_ = std::move(fresh);
  Renew();
  remembered_ = StampOf(path);
  rememberedHash_ = HashOf(bytes);
  return true;
}

bool StoreFile::BeginUpdate() {
  std::filesystem::path path;
  {
    std::scoped_lock content(contentLock_);
    if (!IsOpen()) {
      error_ = "No file is open";
      return false;
    }
    path = ini_->FilePath();
  }
  // Threads of this process are sorted out first, other processes by the file lock after it, so
  // the two waits can add up to 30 seconds.
  if (!updateLock_.try_lock_for(kSaveLockWait)) {
    std::scoped_lock content(contentLock_);
    error_ = "Can't lock " + path.string() + " (another update of this process is running)";
    return false;
  }
  updateFileLock_.emplace(SaveLockPath(path), kSaveLockWait);
  std::scoped_lock content(contentLock_);
  if (!updateFileLock_->Held()) {
    error_ =
        "Can't lock " + path.string() + " (error=" + std::to_string(updateFileLock_->Error()) + ")";
  } else if (MergeDisk()) {
    // Set last, since from here on TakeSaveLock lets this thread pass without a lock of its own.
    updater_ = std::this_thread::get_id();
    return true;
  }
  updateFileLock_.reset();
  updateLock_.unlock();
  return false;
}

// Must run on the thread that called BeginUpdate, as a mutex is unlocked by its owner. The id is
// cleared first, while both locks are still held. Nothing is saved here.
void StoreFile::EndUpdate() {
  updater_ = std::thread::id();
  updateFileLock_.reset();
  updateLock_.unlock();
}

bool StoreFile::ChangedOnDisk() const {
  std::scoped_lock content(contentLock_);
  if (!IsOpen()) return false;
  return ChangedSince(remembered_);
}

bool StoreFile::ChangedSince(const Stamp& stamp) const {
  std::scoped_lock content(contentLock_);
  if (!IsOpen()) return false;
  const Stamp now = StampOf(ini_->FilePath());
  return now.exists && now != stamp;
}

std::string StoreFile::ErrorText() const {
  std::scoped_lock content(contentLock_);
  return error_;
}

void StoreFile::RememberDisk() {
  std::string bytes;
  remembered_ = StampOf(ini_->FilePath());
  // An unreadable file is remembered as 0, so once it can be read again it normally counts as
  // changed and is merged.
  rememberedHash_ = platform::ReadWholeFile(ini_->FilePath(), bytes) == 0 ? HashOf(bytes) : 0;
}

std::string StoreFile::Lookup(std::string_view section, std::string_view name, std::string_view def) {
  return ini_->LookupValue(section, name, def);
}

bool StoreFile::Store(std::string_view section, std::string_view name, std::string_view value) {
  // The special default tells a missing key from an empty value, so storing an empty value for the
  // first time counts as a change.
  const std::string before = ini_->LookupValue(section, name, kMissing);
  if (!ini_->StoreValue(section, name, value)) {
    error_ = ini_->ErrorText();
    return false;
  }
  // Storing the value already there records nothing, so if another process changed that key
  // meanwhile, its value survives the merge.
  if (before != value) {
    Renew();
    unsaved_.push_back(Change{Change::Kind::kStore, std::string(section), std::string(name), std::string(value)});
  }
  return true;
}

bool StoreFile::DropKey(std::string_view section, std::string_view name) {
  if (!ini_->DropKey(section, name)) return false;
  Renew();
  unsaved_.push_back(Change{Change::Kind::kDropKey, std::string(section), std::string(name), {}});
  return true;
}

int StoreFile::DropSections(std::string_view name) {
  const int dropped = DropSectionsIn(*ini_, name);
  if (dropped > 0) {
    Renew();
    // The name is recorded, not the sections found, so a replay also drops matching sections that
    // another process added.
    unsaved_.push_back(Change{Change::Kind::kDropSections, std::string(name), {}, {}});
  }
  return dropped;
}

// "A" matches "A" and "A\B" but not "AB"; "A\" matches "A\B" but not "A"; "A\B" matches only
// itself. An empty name matches only an empty section name.
bool StoreFile::SectionMatches(const CIniEx& ini, std::string_view sectionName, std::string_view name) {
  if (ini.CompareNames(sectionName, name) == 0) return true;
  if (name.empty()) return false;
  if (name.back() == '\\') return StartsWithName(ini, sectionName, name);
  if (name.find('\\') != std::string_view::npos) return false;
  return sectionName.size() > name.size() && sectionName[name.size()] == '\\' &&
         StartsWithName(ini, sectionName, name);
}

// Indexes start at 1. With sections A, A\B and C, dropping "A" removes twice at index 1, then
// steps past C and returns 2.
int StoreFile::DropSectionsIn(CIniEx& ini, std::string_view name) {
  int dropped = 0;
  // The walk stops at a section with an empty name; a removal shifts the rest down, so the walk
  // looks at the same index again.
  for (int i = 1; i <= ini.LastSectionIndex();) {
    const std::string sectionName = ini.SectionNameAt(i);
    if (sectionName.empty()) break;
    if (!SectionMatches(ini, sectionName, name)) {
      ++i;
      continue;
    }
    // Every earlier section of this name matched as well and is gone, so this is the first one.
    if (!ini.DropSection(sectionName)) break;
    ++dropped;
  }
  return dropped;
}

// Runs in the order the edits were made; otherwise a section drop could erase a value stored after
// it. Results are ignored, because a key or section may already be gone from the other version.
void StoreFile::Replay(CIniEx& ini) const {
  for (const Change& change : unsaved_) {
    switch (change.kind) {
      case Change::Kind::kStore:
        (void)ini.StoreValue(change.section, change.name, change.value);
        break;
      case Change::Kind::kDropKey:
        ini.DropKey(change.section, change.name);
        break;
      case Change::Kind::kDropSections:
        DropSectionsIn(ini, change.section);
        break;
    }
  }
}
