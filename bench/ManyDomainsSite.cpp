// Writes a site of many FTP domains into KEST_HOME for measuring the service by hand:
//   kest_many_domains_site COUNT FIRST_PORT
// Domain i (1 to COUNT) listens on 127.0.0.1, port FIRST_PORT + i - 1, serving KEST_HOME/files.
// The system log goes to "system.log" in the data folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/SiteFolders.h"
#include "records/CSDomain.h"
#include "store/CRegFuncSrvr.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: kest_many_domains_site COUNT FIRST_PORT\n", stderr);
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const int firstPort = std::atoi(argv[2]);
  const std::filesystem::path root = platform::GetSiteFolders().data / "files";
  std::filesystem::create_directories(root);
  CRegFuncSrvr store;
  (void)store.OpenConfig();
  (void)store.WriteInt("Global", "Logf", 1);
  (void)store.WriteString("Global", "Logfn", "system.log");
  for (int i = 1; i <= count; ++i) {
    CSDomain domain;
    domain.id = static_cast<uint32_t>(i);
    char name[16];
    std::snprintf(name, sizeof name, "d%d", i);
    domain.name = name;
    domain.baseFolder = root.string() + "/";
    domain.address = "127.0.0.1";
    domain.ftpPort = firstPort + i - 1;
    if (!store.SaveDomain(domain)) {
      std::fprintf(stderr, "cannot save domain %d\n", i);
      return 1;
    }
  }
  return store.SaveConfig() ? 0 : 1;
}
