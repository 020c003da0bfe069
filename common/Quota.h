#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/UserShares.h"

// A file by its device and inode.
struct QuotaFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const QuotaFileId&) const = default;
};

// The used bytes and quota of one user ("Used" bytes, "Quot" MiB), one figure shared by every
// session of the user in the process, whatever its protocol. Each change of the figure is made
// under its lock, so two sessions never both take the last of the room. The file operations of
// the user's sessions that change what counts (opens, writes, truncations, removals, moves,
// replacements) and the recounts are made one at a time under the user's change hold, so that
// the sizes read before and after each are its own: one file emptied by several sessions at once
// gives its bytes back once, a file is either held open before it is removed or removed before it
// is opened, and a recount's walk meets no move of the user's.
//
// A file counts while it has a name or a handle of the user's sessions holds it open: the bytes
// of a file removed while open go back when its last handle closes, and writes through such a
// handle count.
class UserQuota {
public:
  UserQuota(int64_t quotaMiB, int64_t used);

  // The quota in MiB (above 0); a later login brings the record's current one.
  void SetQuota(int64_t quotaMiB);
  // The bytes that may still be added: 0 when the quota is used up or passed.
  [[nodiscard]] int64_t Room() const;
  [[nodiscard]] int64_t Used() const;

  // Adds `bytes` when the used bytes stay within the quota and `beyond` bytes more (the bytes of
  // a file the new ones will replace): false, nothing added, when they would pass it.
  [[nodiscard]] bool TryAdd(int64_t bytes, int64_t beyond = 0);
  // True when a file of `moved` bytes, counted already, may take the place of one of `replaced`
  // bytes: the user is within the quota once those go back, or the new file is no longer.
  [[nodiscard]] bool MayReplace(int64_t moved, int64_t replaced) const;
  // Adds bytes already written, or takes off bytes given back (never below 0).
  void Adjust(int64_t bytes);

  // A handle opened on the file.
  void Opened(const QuotaFileId& file);
  // A file held open is now `bytes` long.
  void Resized(const QuotaFileId& file, int64_t bytes);
  // A handle closed; the last one of a file removed while open gives its bytes back.
  void Closed(const QuotaFileId& file);
  // A regular file `bytes` long lost a name: its bytes go back at once, unless that was its
  // `lastName` and a handle holds it open.
  void Unnamed(const QuotaFileId& file, int64_t bytes, bool lastName);
  // The bytes Unnamed would give back now.
  [[nodiscard]] int64_t GivenBackUnnamed(const QuotaFileId& file, int64_t bytes,
                                         bool lastName) const;

  // Recounts the used bytes (under the user's change hold): the regular files below `home` (links
  // not followed, other file systems not entered), or the record's `stored` "Used" when they total
  // 0, with the files removed while open. A walk that met a change under it that is not the
  // user's (an entry of a shared folder gone before it was examined) is made again; when none is
  // undisturbed the figure only rises. A count that could not be made leaves it as it was.
  void Recount(const std::string& home, int64_t stored);

private:
  // A file held open.
  struct OpenFile {
    int handles = 0;
    bool removed = false;  // its last name is gone: it counts until its last handle closes
    int64_t bytes = 0;     // since it was removed
  };

  // The figure a walk found, with the files removed while open; under lock_.
  [[nodiscard]] int64_t Found(__int128 walked) const;

  mutable std::mutex lock_;
  int64_t limit_ = 0;  // bytes; guarded by lock_
  int64_t used_ = 0;   // guarded by lock_
  std::map<QuotaFileId, OpenFile> open_;  // guarded by lock_
};

// Holds a file open in a user's figure while it lives (see UserQuota).
class QuotaFileHold {
public:
  QuotaFileHold() = default;
  QuotaFileHold(std::shared_ptr<UserQuota> quota, const QuotaFileId& file);
  ~QuotaFileHold() { Release(); }
  QuotaFileHold(QuotaFileHold&& other) noexcept;
  QuotaFileHold& operator=(QuotaFileHold&& other) noexcept;
  QuotaFileHold(const QuotaFileHold&) = delete;
  QuotaFileHold& operator=(const QuotaFileHold&) = delete;

  [[nodiscard]] bool Held() const { return quota_ != nullptr; }
  [[nodiscard]] const QuotaFileId& File() const { return file_; }
  void Release();

private:
  std::shared_ptr<UserQuota> quota_;
  QuotaFileId file_;
};

// The process's shared figures: one for each user of a domain who has a quota and a session.
class QuotaLedger {
public:
  // The figure of the user of the record (domain id, user id and name) with the record's quota;
  // a new figure starts from the record's "Used". None when the record sets no quota.
  [[nodiscard]] std::shared_ptr<UserQuota> Join(const CSUser& user);

private:
  UserShares<UserQuota> figures_;
};
