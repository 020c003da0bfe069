#include "AppTestSupport.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "ChildProcess.h"
#include "platform/SiteFolders.h"
#include "tests/support/TempHome.h"

namespace kest::test::app {

std::filesystem::path ServerProgram() { return kest::test::BinFolder() / "kestftpserver"; }

ProgramRun RunServer(const std::vector<std::string>& args, std::string_view input,
                     const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
  std::vector<std::string> argv;
  if (!folder.empty()) argv = {"/usr/bin/env", "-C", folder.string()};
  argv.push_back(ServerProgram().string());
  argv.insert(argv.end(), args.begin(), args.end());
  kest::test::tls::ChildProcess child(argv);
  child.Write(input);
  child.CloseInput();
  ProgramRun run;
  run.status = child.Wait(timeout);
  run.out = child.Output();
  run.err = child.Errors();
  return run;
}

TestDomain MakeDomain(uint32_t id, std::string name, std::filesystem::path root) {
  TestDomain domain;
  domain.id = id;
  domain.name = std::move(name);
  domain.root = std::move(root);
  return domain;
}

std::unique_ptr<CRegFuncSrvr> OpenStore() {
  auto store = std::make_unique<CRegFuncSrvr>();
  (void)store->OpenConfig();
  return store;
}

void WriteSite(const std::vector<TestDomain>& domains,
               const std::vector<std::pair<std::string, std::string>>& global) {
  std::unique_ptr<CRegFuncSrvr> store = OpenStore();
  (void)store->WriteInt("Global", "Logf", 1);
  (void)store->WriteString("Global", "Logfn", "system.log");
  for (const auto& [name, value] : global) (void)store->WriteString("Global", name, value);
  for (const TestDomain& d : domains) {
    CSDomain domain;
    domain.id = d.id;
    domain.name = d.name;
    domain.baseFolder = d.root.string() + "/";
    domain.address = d.address;
    domain.ftpPort = d.ftpPort;
    domain.httpsPort = d.httpsPort;
    domain.httpsOn = d.https ? 1 : 0;
    domain.ftpOff = d.ftpOff ? 1 : 0;
    domain.certificate = d.certificate;
    domain.autoBansOff = 1;
    domain.perAddressLimit = 0;
    std::error_code ec;
    std::filesystem::create_directories(d.root, ec);
    (void)store->SaveDomain(domain);
  }
  (void)store->SaveConfig();
}

std::optional<CSUser> FindUser(uint32_t domainId, const std::string& name) {
  std::unique_ptr<CRegFuncSrvr> store = OpenStore();
  const long id = store->FindUserInDomain(domainId, name);
  if (id <= 0) return std::nullopt;
  CSUser user;
  user.id = static_cast<int32_t>(id);
  user.domainId = static_cast<int32_t>(domainId);
  if (!store->LoadUser(user)) return std::nullopt;
  return user;
}

std::string SystemLog() {
  std::ifstream in(platform::GetSiteFolders().data / "system.log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

}  // namespace kest::test::app
