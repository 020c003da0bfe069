// Times the login's recount of a user's used space over a home of 100,000 files, laid out flat
// (every file in the home) and nested (100 folders of 10 sub-folders of 100 files):
//   kest_quota_recount_bench [FOLDER]
// The homes are made below FOLDER (default: a new folder in /tmp) and removed afterwards. Each
// recount runs five times with the files in the page cache; the best and the median are shown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Quota.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 5;

void MakeFiles(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) std::ofstream(folder / ("f" + std::to_string(i))) << "0123456789";
}

void MakeFlat(const fs::path& home) {
  MakeFiles(home, 100000);
}

void MakeNested(const fs::path& home) {
  for (int top = 0; top < 100; ++top) {
    for (int sub = 0; sub < 10; ++sub) {
      MakeFiles(home / ("d" + std::to_string(top)) / ("s" + std::to_string(sub)), 100);
    }
  }
}

void Time(const char* layout, const fs::path& home) {
  std::vector<double> millis;
  int64_t used = 0;
  for (int run = 0; run < kRuns; ++run) {
    UserQuota quota(1, 0);
    const auto start = std::chrono::steady_clock::now();
    quota.Recount(home.string() + "/", 0);
    const auto end = std::chrono::steady_clock::now();
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    used = quota.Used();
  }
  std::sort(millis.begin(), millis.end());
  std::printf("%-7s 100000 files, %lld bytes: best %.1f ms, median %.1f ms\n", layout,
              static_cast<long long>(used), millis.front(), millis[kRuns / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base;
  if (argc > 1) {
    base = fs::path(argv[1]) / "kest-quota-bench";
  } else {
    std::string pattern = (fs::temp_directory_path() / "kest-quota-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    base = pattern;
  }
  MakeFlat(base / "flat");
  MakeNested(base / "nested");
  Time("flat", base / "flat");
  Time("nested", base / "nested");
  std::error_code ignored;
  fs::remove_all(base, ignored);
  return 0;
}
