/*
 * Turns paths into folder forms ending in "/" and compares them by whole components.
 * RealFolderPath leaves the resolving to the file system, while ComparableFolderPath walks one
 * component at a time, so that it can go on lexically where the folders on disk end and can act as
 * if a pending rename were made. DiskLooks remembers what such walks saw, and WalkedPlaces sorts
 * those paths to tell whether a changed entry could lead a walk elsewhere.
 */
#include "common/PathConfinement.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "platform/FolderFd.h"

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

// The path without trailing "/" (except "/" itself) split into parent and last component.
void SplitLast(std::string_view path, std::string& parent, std::string& last) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    parent = ".";
    last = std::string(path);
    return;
  }
  // "/srv/a/" gives "/srv" and "a". For "/a" the slash is at 0 and the cut would leave an empty
  // parent, so "/" is put in. "/" itself gives an empty last component, which RealNewFolderPath
  // checks for.
  parent = slash == 0 ? "/" : std::string(path.substr(0, slash));
  last = std::string(path.substr(slash + 1));
}

// Links a walk follows before it takes the rest of a path as written, as the kernel's limit.
constexpr int kMaxLinks = 40;

// Puts the components of `path` on `left` so that its first is last.
void PushComponents(std::string_view path, std::vector<std::string>& left) {
  const std::vector<std::string_view> parts = PathComponents(path);
  // Added in reverse because the walk takes from the back: "a/b" put on a list holding "x" gives
  // x, b, a, so a and b are walked before x.
  left.insert(left.end(), parts.rbegin(), parts.rend());
}

// The components of `left` in path order, each followed by "/".
std::string Joined(const std::vector<std::string>& left) {
  std::string path;
  for (auto part = left.rbegin(); part != left.rend(); ++part) path += *part + '/';
  return path;
}

// The folder above a real folder ("/" above itself).
std::string ParentFolder(std::string_view folder) {
  if (folder.size() <= 1) return "/";
  // "/srv/a/" first loses its end slash, then is cut after the last slash left, which gives
  // "/srv/".
  folder.remove_suffix(1);
  return std::string(folder.substr(0, folder.rfind('/') + 1));
}

// True when `path` is the entry `entry` or lies below it (both without "/" at the end).
bool IsEntryOrBelow(std::string_view path, std::string_view entry) {
  return !entry.empty() && path.starts_with(entry) &&
         (path.size() == entry.size() || path[entry.size()] == '/');
}

// Where the entry `path` of the world after `rename` lies on disk now: nowhere at the renamed
// entry's old place, at its old place when it is at its new one.
std::optional<std::string> WhereNow(const std::string& path, const PendingRename* rename) {
  if (rename == nullptr) return path;
  if (IsEntryOrBelow(path, rename->from)) return std::nullopt;
  // With `from` "/a" and `to` "/b", the path "/b/c" is looked up as "/a/c". An empty `to` matches
  // nothing, so the entry is then just gone.
  if (IsEntryOrBelow(path, rename->to))
    return std::string(rename->from) + path.substr(rename->to.size());
  return path;
}

}  // namespace

std::optional<std::string> RealFolderPath(std::string_view path, int* error) {
  SetError(error, 0);
  if (path.empty()) {
    SetError(error, ENOENT);
    return std::nullopt;
  }
  if (path.size() >= PATH_MAX) {
    SetError(error, ENAMETOOLONG);
    return std::nullopt;
  }
  const std::string copy(path);
  // With a null buffer realpath allocates the result with malloc, so it has to go back through
  // free.
  std::unique_ptr<char, FreeDeleter> real(::realpath(copy.c_str(), nullptr));
  if (!real) {
    SetError(error, errno);
    return std::nullopt;
  }
  // realpath also succeeds for files, so the kind is checked apart.
  struct stat info {};
  if (::stat(real.get(), &info) != 0) {
    SetError(error, errno);
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    SetError(error, ENOTDIR);
    return std::nullopt;
  }
  return AsFolder(real.get());
}

std::optional<std::string> RealNewFolderPath(std::string_view path, int* error) {
  SetError(error, 0);
  std::string parent;
  std::string last;
  SplitLast(path, parent, last);
  // These cannot be appended as a new name: "/srv/a/.." means "/srv/", not an entry called "..".
  // The whole path must then exist.
  if (last.empty() || last == "." || last == "..") return RealFolderPath(path, error);
  std::optional<std::string> real = RealFolderPath(parent, error);
  if (!real) return std::nullopt;
  return *real + last + '/';
}

std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start < path.size()) {
    // Without the clamp, a last part with no slash after it would make `start` wrap to 0 and the
    // loop begin again.
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string LexicalFolderPath(std::string_view path) {
  std::vector<std::string_view> parts;
  for (const std::string_view part : PathComponents(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = "/";
  for (std::string_view part : parts) {
    out += part;
    out += '/';
  }
  return out;
}

std::string AsFolder(std::string_view path) {
  std::string folder(path);
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string WithoutEndSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

const DiskLooks::Look& DiskLooks::At(const std::string& path) {
  const auto [at, made] = looks_.try_emplace(path);
  // A failed lstat leaves the new entry at its defaults, neither folder nor link, and that answer
  // is kept too. The returned reference survives later calls, since a rehash of the map does not
  // move its elements.
  Look& look = at->second;
  struct stat info {};
  if (made && ::lstat(path.c_str(), &info) == 0) {
    look.folder = S_ISDIR(info.st_mode);
    look.link = S_ISLNK(info.st_mode) && platform::ReadLink(path, look.target) == 0;
  }
  return look;
}

WalkedPlaces::WalkedPlaces(const DiskLooks& looks) {
  for (const auto& [path, look] : looks.Looked()) {
    looked_.push_back(path);
    if (!look.folder) noFolder_.push_back(path);
  }
  // Reaches searches both lists by halving, which needs them in order.
  std::ranges::sort(looked_);
  std::ranges::sort(noFolder_);
}

bool WalkedPlaces::Reaches(std::string_view entry) const {
  const auto holds = [](const std::vector<std::string>& paths, std::string_view path) {
    return std::binary_search(paths.begin(), paths.end(), path, std::less<>());
  };
  if (holds(looked_, entry)) return true;
  // The added slash skips siblings that sort in between: "/a-b" comes before "/a/", so a search
  // for "/a" alone could stop there and miss "/a/c".
  const std::string inside = std::string(entry) + '/';
  const auto below = std::lower_bound(looked_.begin(), looked_.end(), inside, std::less<>());
  if (below != looked_.end() && below->starts_with(inside)) return true;
  // Tries each folder above the entry: for "/a/b/c" these are "/a" and "/a/b". The search starts
  // at 1 to pass the leading slash.
  for (size_t slash = entry.find('/', 1); slash != std::string_view::npos;
       slash = entry.find('/', slash + 1)) {
    if (holds(noFolder_, entry.substr(0, slash))) return true;
  }
  return false;
}

std::string ComparableFolderPath(std::string_view path, const PendingRename* rename,
                                 DiskLooks* looks) {
  std::vector<std::string> left;  // the components still to walk, the next one last
  PushComponents(path, left);
  // Holds the resolved part in folder form throughout, with names as they are after the rename.
  std::string real = "/";
  int links = 0;
  DiskLooks own;
  DiskLooks& seen = looks != nullptr ? *looks : own;
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      // `real` has no links left in it, so ".." after a link leads above the link's target, not
      // above the link.
      real = ParentFolder(real);
      continue;
    }
    const std::string next = real + name;
    // Only the look at the disk uses the place before the rename; `next` keeps the new name for
    // the result.
    const std::optional<std::string> onDisk = WhereNow(next, rename);
    static const DiskLooks::Look kNothing;
    const DiskLooks::Look& look = onDisk ? seen.At(*onDisk) : kNothing;
    if (look.folder) {
      real = next + '/';
      continue;
    }
    // The walk ends at a missing entry, another kind of entry, an unreadable link or the 41st
    // link. The name goes back on the list so that the lexical rest includes it.
    if (!look.link || ++links > kMaxLinks) {
      left.push_back(name);
      return LexicalFolderPath(real + Joined(left));
    }
    // A relative target goes on from the folder that holds the link: "/a/l/x" with l pointing to
    // "../b" goes from "/a/" up to "/", then to "/b/" and on to x. An absolute one starts again at
    // "/".
    if (look.target.starts_with('/')) real = "/";
    PushComponents(look.target, left);
  }
  return real;
}

bool IsWithinFolder(std::string_view path, std::string_view folder) {
  // An empty folder would be a prefix of every path, so it is refused and contains nothing.
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.substr(0, folder.size()) != folder) return false;
  // The folder form ends with "/", so a matching prefix ends at a component boundary.
  return folder.back() == '/' || path.size() == folder.size() || path[folder.size()] == '/';
}
