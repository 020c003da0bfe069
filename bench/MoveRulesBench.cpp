// Times the read-right check of a folder move (MoveLetsRead) for a user whose home is readable,
// with 199 rules of its own and 200 of its group below the move's target, and with the same rules
// when none lies below the target:
//   kest_move_rules_bench [FOLDER]
// The home is made below FOLDER (made when missing; default: a new folder in /tmp) and removed
// afterwards; the rules' folders exist in the moved folder. Each check runs 20 times; the best, the
// median and the worst are shown.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accounts/PathRights.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 20;
constexpr int kUserRules = 199;
constexpr int kGroupRules = 200;

// Folders "name0/" ... below `folder`, made in `made` too, with rules "folder/nameN/,rights".
std::vector<std::string> Rules(const fs::path& folder, const fs::path& made, const char* name,
                               int count, const char* rights) {
  std::vector<std::string> rules;
  for (int i = 0; i < count; ++i) {
    const std::string leaf = name + std::to_string(i);
    fs::create_directories(made / leaf / "inside");
    rules.push_back((folder / leaf).string() + "/," + rights);
  }
  return rules;
}

void Time(const char* what, const fs::path& from, const fs::path& to, FolderRules rules) {
  std::vector<double> millis;
  bool reveals = false;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    reveals = MoveLetsRead(from.string(), to.string(), true, rules);
    const auto end = std::chrono::steady_clock::now();
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(millis.begin(), millis.end());
  std::printf("%-22s %zu rules, %s: best %.2f ms, median %.2f ms, worst %.2f ms\n", what,
              rules.user.size() + rules.group.size(), reveals ? "refused" : "allowed",
              millis.front(), millis[kRuns / 2], millis.back());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base;
  if (argc > 1) {
    base = fs::path(argv[1]) / "kest-move-rules-bench";
  } else {
    std::string pattern = (fs::temp_directory_path() / "kest-move-rules-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    base = pattern;
  }
  std::error_code error;
  fs::create_directories(base, error);
  const fs::path real = error ? fs::path() : fs::canonical(base, error);
  if (error) {
    std::fprintf(stderr, "%s: %s\n", base.c_str(), error.message().c_str());
    return 1;
  }
  const fs::path home = real / "mr";
  const fs::path moved = home / "x";
  const fs::path target = home / "proj";
  std::vector<std::string> user = {home.string() + "/,RWAD-LCRI"};
  const std::vector<std::string> own = Rules(target, moved, "u", kUserRules, "RWAD-LCRI");
  user.insert(user.end(), own.begin(), own.end());
  const std::vector<std::string> group = Rules(target, moved, "g", kGroupRules, "RWAD-LC-I");
  Time("into the rules' folder", moved, target, {user, group});
  Time("no rule below", moved, home / "elsewhere", {user, group});
  fs::remove_all(base, error);
  return 0;
}
