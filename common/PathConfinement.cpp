#include "common/PathConfinement.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

void SetError(int* error, int value) {
  if (error != nullptr) *error = value;
}

std::string AsFolder(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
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
  parent = slash == 0 ? "/" : std::string(path.substr(0, slash));
  last = std::string(path.substr(slash + 1));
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
  std::unique_ptr<char, FreeDeleter> real(::realpath(copy.c_str(), nullptr));
  if (!real) {
    SetError(error, errno);
    return std::nullopt;
  }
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
  if (last.empty() || last == "." || last == "..") return RealFolderPath(path, error);
  std::optional<std::string> real = RealFolderPath(parent, error);
  if (!real) return std::nullopt;
  return *real + last + '/';
}

std::string LexicalFolderPath(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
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

std::string ComparableFolderPath(std::string_view path) {
  if (std::optional<std::string> real = RealFolderPath(path)) return *real;
  return LexicalFolderPath(path);
}

bool IsWithinFolder(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.substr(0, folder.size()) != folder) return false;
  // The folder form ends with "/", so a matching prefix ends at a component boundary.
  return folder.back() == '/' || path.size() == folder.size() || path[folder.size()] == '/';
}
