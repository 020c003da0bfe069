#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Real, symlink-resolved forms of native paths and the containment test every client path goes
// through. Folder forms end with "/". Real paths compare case-sensitively, by whole components.

// The real folder form of an existing folder: symlinks, "." and ".." resolved by the file
// system. nullopt (the errno in `error` when given) when it does not exist, cannot be reached or
// is not a folder (ENOTDIR).
[[nodiscard]] std::optional<std::string> RealFolderPath(std::string_view path, int* error = nullptr);

// The real folder form of a folder that is about to be made: its parent resolved as
// RealFolderPath and the last component appended. A last component "." or ".." is resolved with
// the rest. nullopt (errno in `error`) when the parent cannot be resolved.
[[nodiscard]] std::optional<std::string> RealNewFolderPath(std::string_view path, int* error = nullptr);

// The names between the "/" of a path, in order; empty ones left out.
[[nodiscard]] std::vector<std::string_view> PathComponents(std::string_view path);

// The folder form of an absolute path with "." dropped, ".." removing the component before it
// (never above "/") and runs of "/" merged; the file system is not asked. A relative path is
// taken from "/".
[[nodiscard]] std::string LexicalFolderPath(std::string_view path);

// `path` with one "/" at its end.
[[nodiscard]] std::string AsFolder(std::string_view path);
// `path` without the "/" at its end ("/" stays).
[[nodiscard]] std::string WithoutEndSlashes(std::string_view path);

// A rename not made yet: the entry at the real path `from` (no "/" at its end) is found at `to`
// (the same form) instead, or nowhere when `to` is empty.
struct PendingRename {
  std::string_view from;
  std::string_view to;
};

// What the disk holds at the paths ComparableFolderPath looks at, kept for one pass over many
// paths that share folders (the rules of a user): each path is looked at once, and what it held
// then stands for the whole pass.
class DiskLooks {
public:
  // What lies at a path: a folder, a link and its target, or neither (missing or another kind).
  struct Look {
    bool folder = false;
    bool link = false;  // a link whose target could be read
    std::string target;
  };
  [[nodiscard]] const Look& At(const std::string& path);
  // Every path looked at so far, with what lay there.
  [[nodiscard]] const std::unordered_map<std::string, Look>& Looked() const { return looks_; }

private:
  std::unordered_map<std::string, Look> looks_;
};

// The paths a pass of walks looked at (DiskLooks), kept to tell which changes of entries may change
// where a walk leads. Each path a walk looks at lies in folders it found as folders there, so only
// a change at that path or above it changes what lies at it; a walk also goes on past a place that
// held no folder once one is put there.
class WalkedPlaces {
public:
  WalkedPlaces() = default;
  explicit WalkedPlaces(const DiskLooks& looks);
  // True when moving, making or removing the entry at the real path `entry` (no "/" at its end)
  // may change where a walk leads: a walk looked at it or below it, or looked at a place above it
  // that held no folder.
  [[nodiscard]] bool Reaches(std::string_view entry) const;

private:
  std::vector<std::string> looked_;    // sorted
  std::vector<std::string> noFolder_;  // sorted: those of looked_ that held no folder
};

// The place a folder path an administrator wrote names: the real path of its longest existing
// part (links, "." and ".." resolved as the file system does) followed by the rest, lexically.
// A relative path is taken from "/". With `rename`, the place it names once that rename is made.
// With `looks`, the disk is looked at through them.
[[nodiscard]] std::string ComparableFolderPath(std::string_view path,
                                               const PendingRename* rename = nullptr,
                                               DiskLooks* looks = nullptr);

// True when `path` is `folder` or lies below it; both in folder form. Whole components compare:
// "/srv/ab/" is not inside "/srv/a/".
[[nodiscard]] bool IsWithinFolder(std::string_view path, std::string_view folder);
