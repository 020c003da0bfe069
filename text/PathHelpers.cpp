/*
 * Brings folder and client paths to the "/" form. The NormalizeDirPath functions end in
 * NormalizeSlashDirPath, and ToSlashPath hands simple or empty input down to ToNativePath.
 */
#include "text/PathHelpers.h"

#include <algorithm>

namespace {

constexpr int kMaxSeparatorMerges = 500;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

void NormalizeDirPath(std::string& path) {
  if (!path.empty() && path.front() == '%') return;
  NormalizeSlashDirPath(path);
}

std::string NormalizeDirPathStr(std::string_view path) {
  std::string out(path);
  NormalizeDirPath(out);
  return out;
}

void NormalizeSlashDirPath(std::string& path) {
  if (path.size() < 2 || path.back() == '/') return;
  // The search must come before the append below, whose slash would otherwise put one in front of
  // "dir" too.
  if (path.front() != '/' && path.find('/') != std::string::npos) path.insert(path.begin(), '/');
  path += '/';
}

std::string ToSlashPath(std::string_view source, bool simple) {
  if (simple || source.empty()) return ToSlashPathSimple(source);
  std::string out(source);
  int merges = 0;
  size_t i = 0;
  while (i + 1 < out.size() && merges <= kMaxSeparatorMerges) {
    const bool pairHasSlash = out[i] == '/' || out[i + 1] == '/';
    if (!IsSeparator(out[i]) || !IsSeparator(out[i + 1]) || !pairHasSlash) {
      ++i;
      continue;
    }
    // Keep the slash of the pair: "/\" and "//" lose their second character, "\/" its first.
    out.erase(out[i] == '/' ? i + 1 : i, 1);
    // The index stays, so the kept separator is tested against its new neighbour: a///b becomes
    // a//b, then a/b.
    ++merges;
  }
  // Runs last because the merging must still tell "/" from "\".
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::string ToSlashPathSimple(std::string_view source) {
  if (source.empty()) return "/";
  return ToNativePath(source);
}

std::string ToNativePath(std::string_view source) {
  std::string out(source);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}
