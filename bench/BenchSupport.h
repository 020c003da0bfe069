#pragma once

// What the benches that run a domain's servers in their own process share: the site's folder,
// this process's CPU time, medians, the clients of rights_check_client.py and the domain's web and
// SSH servers.
#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/AddressFailures.h"
#include "common/LogSink.h"
#include "records/CSDomain.h"
#include "ssh/server/SshDomainStart.h"
#include "web/WebDomainStart.h"

class CRegFuncSrvr;

namespace bench {

// This process's CPU seconds so far, user and system.
[[nodiscard]] double CpuSeconds();
// The CPU seconds of each thread of this process so far, by thread id.
[[nodiscard]] std::map<std::string, double> ThreadCpuSeconds();
// The CPU seconds this process spent since `process` and `threads` were taken in the threads that
// did not run all along (a client's connection), leaving out those that did.
[[nodiscard]] double CpuApartFromLasting(double process,
                                         const std::map<std::string, double>& threads);
[[nodiscard]] double Median(std::vector<double> values);
[[noreturn]] void Fail(const std::string& what);

// The folder `name` below `parent`, made, or a new folder in /tmp when `parent` is empty; as a
// canonical path.
[[nodiscard]] std::filesystem::path MakeBenchFolder(const std::string& parent,
                                                    const std::string& name);

// The command line of rights_check_client.py.
[[nodiscard]] std::string ClientCommand(const std::string& mode, int port, const std::string& user,
                                        const std::string& password, const std::string& argument);

// Milliseconds per item of a client.
struct Timed {
  double wall = 0;    // the client's
  double cpu = 0;     // the server's: this process's
  double ownCpu = 0;  // the server's in the threads that did not outlast the client
};

// The medians of `runs` runs of the client in `mode`, each over `count` items.
[[nodiscard]] Timed ClientTime(const std::string& mode, int port, const std::string& user,
                               const std::string& password, int count, int runs);

// A client of a user changing names in its home over SFTP as fast as it can (rights_check_client.py
// in `mode` "rename", "create" or "rename-folder") until Stop.
class Churn {
public:
  Churn(const std::string& mode, int port, const std::string& user, const std::string& password,
        std::filesystem::path stopFile);
  ~Churn();
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

  // Ends the client; the changes it made a second.
  double Stop();

private:
  std::filesystem::path stopFile_;
  FILE* out_;
};

// The web server's certificate for "localhost", in the site's store (KEST_HOME).
[[nodiscard]] bool InstallCertificate();

// A domain record with HTTPS (certificate "localhost") and SSH on port 0 at 127.0.0.1, FTP off,
// no connection limits or bans, serving `root`; its host keys are made below `base`.
[[nodiscard]] CSDomain WebAndSshDomain(const std::filesystem::path& root,
                                       const std::filesystem::path& base);

// The web and SSH servers of a domain, started in this process on the store's site.
class DomainServers {
public:
  DomainServers(CRegFuncSrvr& store, const CSDomain& domain, const std::filesystem::path& base);
  ~DomainServers();
  DomainServers(const DomainServers&) = delete;
  DomainServers& operator=(const DomainServers&) = delete;

  [[nodiscard]] int WebPort() const;
  [[nodiscard]] int SshPort() const;

private:
  AddressFailures failures_;
  LogSink log_;
  ssh::DomainSshStart ssh_;
  session::StartedListener<web::WebServer> web_;
};

}  // namespace bench
