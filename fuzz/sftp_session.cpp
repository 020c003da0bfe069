// The SFTP engine over a small temporary folder: the first input byte chooses the version the
// client asks for (2, 3, 4 or 6), whether version 4 is allowed, links and hidden entries; the
// target sends the INIT, then the rest of the input is the channel's data. The user's area is
// made again before each input; a folder beside it, reachable only through a link, must come
// through unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "FuzzFolder.h"
#include "common/CSUser.h"
#include "common/PathRights.h"
#include "session/FileArea.h"
#include "ssh/server/SftpEvents.h"
#include "ssh/server/SftpSession.h"

namespace {

namespace fs = std::filesystem;

struct DroppedOutput : ssh::SftpOutput {
  void Send(std::span<const uint8_t>) override {}
};

// A clock that moves only by the pauses.
struct QuietEvents : ssh::SftpEvents {
  int64_t NowMillis() override { return clock; }
  bool Pause(int millis) override {
    clock += millis;
    return true;
  }
  int64_t clock = 0;
};

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user's home "home/" with a file, a folder with a file and links in and out; "outside/"
// beside it.
void MakeArea(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root / "home", ignored);
  fs::create_directories(root / "home/docs");
  fs::create_directories(root / "outside");
  Write(root / "home/a.txt", "hello");
  Write(root / "home/docs/b.txt", std::string(5000, 'b'));
  Write(root / "outside/x.txt", "outside");
  fs::create_symlink(root / "outside/x.txt", root / "home/leak");
  fs::create_symlink(root / "outside", root / "home/out");
  fs::create_symlink(root / "home/a.txt", root / "home/alias");
}

void CheckOutsideKept(const fs::path& root) {
  size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root / "outside")) {
    (void)entry;
    ++entries;
  }
  if (entries != 1 || Read(root / "outside/x.txt") != "outside") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::FuzzFolder folder;
  if (size < 1) return 0;
  const fs::path& root = folder.Path();
  MakeArea(root);

  session::FileArea area;
  if (area.SetRoot(root.string() + "/") != 1) std::abort();
  const std::string home = root.string() + "/home/";
  area.SetLocked(true);
  area.SetLockedHome(home);
  area.SetCurrentFolder(home);
  area.SetRights([](const std::string&, int, int) { return kRightAllowed; }, [] { return false; });

  const uint8_t choice = data[0];
  ssh::SftpSettings settings;
  settings.allowVersion4 = (choice & 4) != 0;
  settings.allowLinks = (choice & 8) != 0;
  settings.showHidden = (choice & 16) != 0;
  settings.listingLimit = (choice & 32) != 0 ? 2 : 0;
  CSUser user;
  DroppedOutput output;
  QuietEvents events;
  {
    ssh::SftpSession engine(area, user, settings, output, events);
    const uint8_t versions[4] = {2, 3, 4, 6};
    const uint8_t init[9] = {0, 0, 0, 5, 1, 0, 0, 0, versions[choice & 3]};
    std::span<const uint8_t> channel(init, sizeof init);
    if (engine.OnReceive(channel)) {
      channel = std::span(data + 1, size - 1);
      while (!channel.empty() && engine.OnReceive(channel)) {
      }
    }
  }
  CheckOutsideKept(root);
  return 0;
}
