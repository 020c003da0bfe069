#pragma once

#include <sys/types.h>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/FileLock.h"
#include "store/CIniEx.h"

// One file of the configuration store in memory, with what this process last saw of the file on
// disk and the changes it made since, so that a save never erases another process's saved change:
// under the file's save lock, a file that changed on disk since this process read it is read
// again and this process's own unsaved changes are applied to it before it is written.
//
// Open, Reload, Save and ChangedOnDisk take the save lock (between processes) first and then the
// content lock (between threads); every other operation expects the caller to hold the content
// lock. BeginUpdate holds the save lock for one thread until EndUpdate, so that a read, change and
// save of that thread is one step no other process's save can come between.
class StoreFile {
public:
  // What identifies one version of the file on disk.
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };

  explicit StoreFile(std::recursive_mutex& contentLock);
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Opens `path` (absolute), creating it when asked. False when it cannot be opened.
  [[nodiscard]] bool Open(const std::filesystem::path& path, bool create);
  // Reads the file again and forgets the unsaved changes. False when nothing is open or the
  // reading failed (what was read before stays, with the unsaved changes).
  [[nodiscard]] bool Reload();
  // Writes the file when this process changed it, merged with the file's current content. True
  // when nothing had to be written or the write succeeded; false before opening and on failure
  // (ErrorText() tells why).
  [[nodiscard]] bool Save();
  // Takes the save lock for the calling thread and brings the content up to the file on disk,
  // this process's unsaved changes applied on top. Open, Reload and Save of that thread then work
  // under it without waiting for it again. Not nested. False (ErrorText() tells why) when the lock
  // cannot be had or the file cannot be read; nothing is held then.
  [[nodiscard]] bool BeginUpdate();
  // Releases what BeginUpdate took.
  void EndUpdate();
  // Whether the calling thread is between BeginUpdate and EndUpdate.
  [[nodiscard]] bool UpdatingHere() const { return updater_.load() == std::this_thread::get_id(); }
  // True when the file on disk is not the version this process last read or wrote.
  [[nodiscard]] bool ChangedOnDisk() const;
  // Whether the file on disk differs from `stamp` (a missing file never differs).
  [[nodiscard]] bool ChangedSince(const Stamp& stamp) const;

  // Content lock held by the caller for these.
  [[nodiscard]] bool IsOpen() const { return !ini_->FilePath().empty(); }
  [[nodiscard]] bool Modified() const { return ini_->Modified(); }
  [[nodiscard]] const std::filesystem::path& Path() const { return ini_->FilePath(); }
  [[nodiscard]] const Stamp& Remembered() const { return remembered_; }
  // Last-write time of the version this process last saw, seconds since 1970; 0 when none.
  [[nodiscard]] int64_t RememberedTime() const { return remembered_.mtimeNs / 1000000000; }
  [[nodiscard]] std::string ErrorText() const;
  [[nodiscard]] const CIniEx& Ini() const { return *ini_; }
  // The generation of the content in memory: renewed by every change of it (a value stored or
  // dropped, the file opened, read again or merged with another process's save). No two contents
  // of any StoreFile of the process share one, and none is 0. Needs no lock.
  [[nodiscard]] uint64_t Generation() const { return generation_.load(); }

  // The whole value; `def` when the section or the value is missing.
  [[nodiscard]] std::string Lookup(std::string_view section, std::string_view name, std::string_view def);
  // False when the file cannot hold the text or no file is open (ErrorText() tells why).
  [[nodiscard]] bool Store(std::string_view section, std::string_view name, std::string_view value);
  bool DropKey(std::string_view section, std::string_view name);
  // Removes the sections that `name` names (SectionMatches); returns how many.
  int DropSections(std::string_view name);
  // The removal rule: the section of exactly that name; a name ending with "\" also every section
  // whose name begins with it; a name without "\" also its subtree "name\...".
  [[nodiscard]] static bool SectionMatches(const CIniEx& ini, std::string_view sectionName,
                                           std::string_view name);

  // Whether the file can hold the text: UTF-8 within ISO 8859-1, without a line feed or 0x1A.
  [[nodiscard]] static bool CanHold(std::string_view text);

  // Stat of the file now.
  [[nodiscard]] static Stamp StampOf(const std::filesystem::path& path);

private:
  struct Change {
    enum class Kind { kStore, kDropKey, kDropSections };
    Kind kind;
    std::string section;
    std::string name;
    std::string value;
  };

  // The save lock for the calling thread: none is taken (and `held` is true) when the thread holds
  // it through BeginUpdate.
  [[nodiscard]] std::optional<platform::FileLock> TakeSaveLock(const std::filesystem::path& path,
                                                               bool& held) const;
  // Reads the file again when another process saved it since this one read it and applies this
  // process's unsaved changes on that version (save and content locks held).
  [[nodiscard]] bool MergeDisk();
  // Remembers the version now on disk (save lock held).
  void RememberDisk();
  void Replay(CIniEx& ini) const;
  // Renews the generation (content lock held).
  void Renew();
  static int DropSectionsIn(CIniEx& ini, std::string_view name);

  std::recursive_mutex& contentLock_;
  std::unique_ptr<CIniEx> ini_;  // guarded by contentLock_
  Stamp remembered_;         // guarded by contentLock_
  size_t rememberedHash_ = 0;  // guarded by contentLock_; hash of the bytes last read or written
  std::vector<Change> unsaved_;  // guarded by contentLock_
  std::string error_;        // guarded by contentLock_
  std::atomic<uint64_t> generation_;  // written under contentLock_

  std::timed_mutex updateLock_;                       // held from BeginUpdate to EndUpdate
  std::optional<platform::FileLock> updateFileLock_;  // guarded by updateLock_
  std::atomic<std::thread::id> updater_{};  // the thread between BeginUpdate and EndUpdate
};
