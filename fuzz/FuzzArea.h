#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace fuzz {

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A user's home made anew under `root`: "home/" with a file, a folder with a file and a link
// "out" to "outside/", which lies beside it with one file.
inline void MakeHomeArea(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::remove_all(root / "home", ignored);
  fs::create_directories(root / "home/docs");
  fs::create_directories(root / "outside");
  WriteFile(root / "home/a.txt", "hello");
  WriteFile(root / "home/docs/b.txt", std::string(5000, 'b'));
  WriteFile(root / "outside/x.txt", "outside");
  fs::create_symlink(root / "outside", root / "home/out");
}

// Aborts unless "outside/" came through with its one file unchanged.
inline void CheckOutsideKept(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  if (std::distance(fs::directory_iterator(root / "outside"), fs::directory_iterator()) != 1 ||
      ReadFile(root / "outside/x.txt") != "outside")
    std::abort();
}

}  // namespace fuzz
