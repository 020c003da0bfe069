/*
 * Maps client paths to local folders and back with a list of virtual folders, and tests whether a
 * path stays inside a home. Client components are joined as they stand, so ".." is settled only in
 * the containment test, through its comparable forms. The functions share no state; list entries
 * are reached by index, and lookups give -1 when nothing fits.
 */
#include "common/VirtualFolders.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/PathConfinement.h"
#include "platform/CUT_StringList.h"
#include "text/PathHelpers.h"
#include "text/TextEdits.h"

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, so bytes above 127 go
           // through unsigned char.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int ListLimit(const CUT_StringList& list) { return std::min(list.EntryCount(), kMaxVirtualFolders); }

std::string_view TextOr(const std::string* text) {
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// "/a//b/" gives "a" and "b": empty pieces are dropped. The pieces are views into `path`, so its
// text must outlive them.
std::vector<std::string_view> SplitPieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) pieces.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return pieces;
}

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}


// Length of the leading part of `local` that lies in `home`, ending at a component boundary.
size_t CommonFolderLength(std::string_view home, std::string_view local) {
  size_t n = 0;
  const size_t limit = std::min(home.size(), local.size());
  while (n < limit && home[n] == local[n]) ++n;
  // Home "/srv/ann/" and local "/srv/anna/" agree on 8 characters; the cut goes back to 5, after
  // "/srv/". A home matched in full is returned as it is, so it has to end in '/' for the cut to
  // fall between components.
  if (n == home.size() || n == 0) return n;
  const size_t slash = home.substr(0, n).rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace

int FindVirtualPath(const CUT_StringList& list, std::string_view name, std::string_view context) {
  if (context == "." || context == "..") return -1;
  for (int i = 0; i < ListLimit(list); ++i) {
    const std::string* entryName = list.EntryText(i);
    if (entryName != nullptr && EqualIgnoringCase(*entryName, name)) return i;
  }
  return -1;
}

int FindPermissionPath(const CUT_StringList& list, std::string_view folder) {
  // Both sides get the same normal form before the exact comparison.
  const std::string wanted = NormalizeDirPathStr(folder);
  for (int i = 0; i < ListLimit(list); ++i) {
    const std::string* name = nullptr;
    const std::string* physical = nullptr;
    const std::string* mapped = nullptr;
    if (!list.GetEntry(i, &name, &physical, &mapped) || physical == nullptr) continue;
    if (NormalizeDirPathStr(*physical) == wanted) return i;
  }
  return -1;
}

std::optional<std::string> VirtualToPhysicalPath(const CUT_StringList& list, std::string_view root,
                                                 std::string_view current,
                                                 std::string_view clientPath) {
  if (clientPath.size() > kMaxLocalPath) return std::nullopt;
  const std::string client = ToNativePath(clientPath);
  std::string_view working = client;
  std::string base;
  bool matched = false;
  // With "pub" showing /data/pub, "/a/pub/x" leaves the base "/data/pub" and the rest "/x", which
  // ends as "/data/pub/x/". A later match replaces the base of an earlier one, so the last virtual
  // name in the path decides.
  for (std::string_view piece : SplitPieces(client)) {
    const int index = FindVirtualPath(list, piece, current);
    if (index < 0) continue;
    const size_t at = working.find(piece);
    if (at == std::string_view::npos) continue;
    const std::string* physical = nullptr;
    const std::string* unusedName = nullptr;
    const std::string* unusedMapped = nullptr;
    (void)list.GetEntry(index, &unusedName, &physical, &unusedMapped);
    base = std::string(TextOr(physical));
    working.remove_prefix(at + piece.size());
    matched = true;
  }
  SkipBlanks(working);
  if (!matched) {
    if (!working.empty() && working.front() == '/') {
      working.remove_prefix(1);
      base = std::string(root);
    } else {
      base = std::string(current);
    }
  }
  if (base.empty() || base.back() != '/') base += '/';
  for (std::string_view component : SplitPieces(working)) {
    // The 1 counts the '/' added after the component, so the limit is tested before anything is
    // appended.
    if (base.size() + component.size() + 1 > kMaxLocalPath) return std::nullopt;
    base += component;
    base += '/';
  }
  // With no components the loop tests nothing, so a long root or current folder is caught here.
  if (base.size() > kMaxLocalPath) return std::nullopt;
  return base;
}

std::string PhysicalToVirtualPath(const CUT_StringList& list, std::string_view home,
                                  std::string_view local) {
  // Home "/srv/ann/" and local "/srv/ann/docs" share 9 characters; "docs" becomes "docs/" and, at
  // the end, "/docs/".
  const size_t common = CommonFolderLength(home, local);
  std::string rest(local.substr(common));
  if (rest.empty()) {
    rest = "/";
  } else if (common > 0 && rest.back() != '/') {
    rest += '/';
  }
  const std::string localFolder = NormalizeDirPathStr(local);
  // A list whose first name is empty counts as no list at all.
  const std::string* firstName = list.EntryText(0);
  const bool useList = firstName != nullptr && !firstName->empty();
  for (int i = 0; useList && i < ListLimit(list); ++i) {
    const std::string* name = nullptr;
    const std::string* physical = nullptr;
    const std::string* mapped = nullptr;
    if (!list.GetEntry(i, &name, &physical, &mapped)) continue;
    const std::string_view entryName = TextOr(name);
    const std::string_view entryPath = TextOr(physical);
    // An empty path would be found in every text and match each folder.
    if (entryPath.empty()) continue;
    if (rest.find(entryPath) != std::string::npos) {
      ReplaceAll(rest, entryPath, std::string(entryName) + "/");
      continue;
    }
    // The entry's path must start the local folder; the shown place is then built anew from the
    // mapped folder, or from home when there is none.
    if (localFolder.compare(0, entryPath.size(), entryPath) != 0) continue;
    const std::string_view map = TextOr(mapped);
    if (map.empty()) {
      rest = std::string(home);
    } else {
      rest = std::string(map.substr(CommonFolderLength(home, map)));
      NormalizeSlashDirPath(rest);
    }
    if (!EndsWith(rest, entryName)) rest += entryName;
  }
  if (rest.empty() || rest.front() != '/') rest.insert(rest.begin(), '/');
  return rest;
}

int IsOutsideFolder(bool checkOff, std::string_view path, std::string_view home,
                    std::string_view /*current*/) {
  if (path.empty()) return 0;
  // No path lies inside an empty home, so a non-empty path is outside.
  if (checkOff || home.empty()) return 1;
  const std::string realPath = ComparableFolderPath(path);
  const std::string realHome = ComparableFolderPath(home);
  return IsWithinFolder(realPath, realHome) ? 0 : 1;
}

std::string ExpandHomeUserVars(std::string_view templ, std::string_view home, std::string_view user) {
  std::string out(templ);
  // Home goes in first, so a "%USER%" inside the home text is replaced as well.
  for (std::string_view key : {"%HOME%", "%home%"}) ReplaceAll(out, key, home);
  for (std::string_view key : {"%USER%", "%user%"}) ReplaceAll(out, key, user);
  NormalizeDirPath(out);
  return out;
}
