// Client paths through the mapping to local paths and the confinement of a locked user, over a
// small temporary tree: a home with folders and links in and out, a sibling whose name starts
// like the home and a folder shown as the virtual folder "pub". Each input line is a path; a
// line "CWD <path>" changes the current folder. No path may map into the sibling.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzFolder.h"
#include "accounts/PathRights.h"
#include "common/PathConfinement.h"
#include "platform/CUT_StringList.h"
#include "session/FileArea.h"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fuzz::FuzzFolder folder;
  std::string root = folder.Path().string() + "/";
  std::string home = root + "alice/";
  std::string sibling = root + "alice2/";

  Tree() {
    for (const char* sub : {"alice/docs/deep", "alice2", "shared/sub"})
      fs::create_directories(root + sub);
    std::ofstream(root + "alice/docs/a.txt") << "inside";
    std::ofstream(root + "alice2/secret") << "outside";
    fs::create_directory_symlink(home + "docs", home + "inside");
    fs::create_directory_symlink(sibling, home + "sib");
    fs::create_symlink(sibling + "secret", home + "leak");
  }
};

void CheckOutsideSibling(const Tree& tree, const std::optional<std::string>& path) {
  if (path && IsWithinFolder(*path, tree.sibling)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tree tree;
  session::FileArea area;
  if (area.SetRoot(tree.root) != 1) std::abort();
  area.SetLocked(true);
  area.SetLockedHome(tree.home);
  area.SetCurrentFolder(tree.home);
  area.SetRights([](const std::string&, int, int) { return kRightAllowed; },
                 [](const std::string&, const std::string&, bool) { return false; },
                 [] { return false; });
  CUT_StringList domainFolders;
  domainFolders.AddEntry("pub", tree.root + "shared/", tree.home);

  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.substr(0, 4) == "CWD ") {
      std::string resetFrom;
      (void)area.ChangeFolder(line.substr(4), domainFolders, resetFrom);
      (void)area.ClientPathOfCurrentFolder(domainFolders);
      continue;
    }
    std::string local = area.CurrentFolder();
    (void)area.ClientPathToLocal(local, line);
    CheckOutsideSibling(tree, area.ConfinedPath(line));
    CheckOutsideSibling(tree, area.ConfinedEntryPath(line));
  }
  return 0;
}
