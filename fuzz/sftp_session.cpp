// The SFTP engine over a small temporary folder: the first input byte chooses the version the
// client asks for (2, 3, 4 or 6), whether version 4 is allowed, links and hidden entries; the
// target sends the INIT, then the rest of the input is the channel's data. The user's area is
// made again before each input; a folder beside it, reachable only through a link, must come
// through unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "FuzzArea.h"
#include "FuzzFolder.h"
#include "QuietSftpEvents.h"
#include "accounts/PathRights.h"
#include "records/CSUser.h"
#include "session/FileArea.h"
#include "ssh/server/SftpSession.h"

namespace {

namespace fs = std::filesystem;

struct DroppedOutput : ssh::SftpOutput {
  void Send(std::span<const uint8_t>) override {}
};

// The user's home with links out ("leak" to a file, "out" to the folder) and one within.
void MakeArea(const fs::path& root) {
  fuzz::MakeHomeArea(root);
  fs::create_symlink(root / "outside/x.txt", root / "home/leak");
  fs::create_symlink(root / "home/a.txt", root / "home/alias");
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
  area.SetRights([](const std::string&, int, int) { return kRightAllowed; },
                 [](const std::string&, const std::string&, bool) { return false; },
                 [] { return false; });

  const uint8_t choice = data[0];
  ssh::SftpSettings settings;
  settings.allowVersion4 = (choice & 4) != 0;
  settings.allowLinks = (choice & 8) != 0;
  settings.showHidden = (choice & 16) != 0;
  settings.listingLimit = (choice & 32) != 0 ? 2 : 0;
  CSUser user;
  DroppedOutput output;
  fuzz::QuietSftpEvents events;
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
  fuzz::CheckOutsideKept(root);
  return 0;
}
