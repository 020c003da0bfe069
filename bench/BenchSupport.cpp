/*
 * Gives the benchmarks one process to measure: it starts a domain's SSH and web servers on
 * loopback and drives them with Python clients run as child processes. Because the clients are
 * separate processes, the CPU clocks read here show the servers' side without the clients' work.
 * Setup and client failures go through Fail, which ends the program, so callers need no error
 * paths; InstallCertificate instead returns its result. Ports are chosen at start and read back
 * from the running servers.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "TestPki.h"
#include "net/CUT_CertificateStore.h"
#include "net/CertificateFolders.h"
#include "store/CRegFuncSrvr.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

int PortOf(const sockaddr_storage* address) {
  return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
}

// A clock that cannot be read, such as that of a thread that has just ended, gives 0.
double ClockSeconds(clockid_t clock) {
  timespec time{};
  if (::clock_gettime(clock, &time) != 0) return 0;
  return time.tv_sec + time.tv_nsec / 1e9;
}

}  // namespace

// Counts every thread of this process, ended ones included, but no child process.
double CpuSeconds() {
  return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> threads;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    const std::string id = task.path().filename();
    // The CPU clock of a thread of this process, as pthread_getcpuclockid makes it from the id.
    const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(std::stoul(id)) << 3) | 6);
    threads[id] = ClockSeconds(clock);
  }
  return threads;
}

// Takes off the growth of threads present at both readings, leaving the work of those started
// since. If the process spent 5 s and a lasting thread went from 2 s to 3 s, the result is 4 s.
double CpuApartFromLasting(double process, const std::map<std::string, double>& threads) {
  double spent = CpuSeconds() - process;
  for (const auto& [id, seconds] : ThreadCpuSeconds()) {
    if (const auto before = threads.find(id); before != threads.end())
      spent -= seconds - before->second;
  }
  return spent;
}

// Needs at least one value; an even count gives the upper middle, so 1, 2, 3, 4 gives 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// With a parent the named folder is reused, contents and all; without one mkdtemp makes a fresh
// one, writing its name over the X's in `pattern`.
fs::path MakeBenchFolder(const std::string& parent, const std::string& name) {
  if (!parent.empty()) {
    const fs::path folder = fs::path(parent) / name;
    fs::create_directories(folder);
    return fs::canonical(folder);
  }
  std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a folder in /tmp");
  return fs::canonical(pattern);
}

// The words are joined unquoted and popen hands them to a shell, so each must be a single plain
// word.
std::string ClientCommand(const std::string& mode, int port, const std::string& user,
                          const std::string& password, const std::string& argument) {
  const std::string script = fs::path(KEST_BENCH_DIR) / "rights_check_client.py";
  // The system's interpreter, which has the distribution's paramiko.
  return "/usr/bin/python3 " + script + " " + mode + " " + std::to_string(port) + " " + user + " " +
         password + " " + argument;
}

// CPU figures are milliseconds per item: 0.5 s over a `count` of 100 gives 5. The three medians
// are taken separately and may come from different runs; `count` and `runs` must be at least 1.
Timed ClientTime(const std::string& mode, int port, const std::string& user,
                 const std::string& password, int count, int runs) {
  std::vector<double> walls;
  std::vector<double> cpus;
  std::vector<double> ownCpus;
  for (int run = 0; run < runs; ++run) {
    const std::map<std::string, double> threads = ThreadCpuSeconds();
    const double before = CpuSeconds();
    FILE* out =
        ::popen(ClientCommand(mode, port, user, password, std::to_string(count)).c_str(), "r");
    if (out == nullptr) Fail("the client did not start");
    double wall = 0;
    const bool read = std::fscanf(out, "%lf", &wall) == 1;
    // pclose comes first so that the client is waited for even when its output was unreadable, and
    // the CPU readings below cover its whole run.
    if (::pclose(out) != 0 || !read) Fail("the " + mode + " client failed for " + user);
    cpus.push_back((CpuSeconds() - before) * 1000 / count);
    ownCpus.push_back(CpuApartFromLasting(before, threads) * 1000 / count);
    walls.push_back(wall);
  }
  return {Median(walls), Median(cpus), Median(ownCpus)};
}

// Returns once the client has printed "ready". The command uses the member, since the parameter is
// already moved from, so stopFile_ must be initialised before out_.
Churn::Churn(const std::string& mode, int port, const std::string& user,
             const std::string& password, std::filesystem::path stopFile)
    : stopFile_(std::move(stopFile)),
      out_(::popen(ClientCommand(mode, port, user, password, stopFile_.string()).c_str(), "r")) {
  char ready[16] = {};
  if (out_ == nullptr || std::fscanf(out_, "%15s", ready) != 1 || std::string(ready) != "ready")
    Fail("the " + mode + " client did not start");
}

Churn::~Churn() {
  if (out_ != nullptr) (void)Stop();
}

// The file's appearance tells the client to finish and print its rate; it is removed only after
// the client has exited. Call this once: out_ is null afterwards, which also keeps the destructor
// from stopping again.
double Churn::Stop() {
  std::ofstream(stopFile_).put('\n');
  double rate = 0;
  const bool read = std::fscanf(out_, "%lf", &rate) == 1;
  const int status = ::pclose(out_);
  out_ = nullptr;
  std::filesystem::remove(stopFile_);
  if (status != 0 || !read) Fail("the churning client failed");
  return rate;
}

bool InstallCertificate() {
  const kest::test::tls::TestIdentity identity = kest::test::tls::MakeIdentity({});
  CUT_CertificateStore certificates;
  return net::OpenStoreFolder(net::StoreLocation::kLocalMachine, "MY", true) &&
         certificates.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE) == 0 &&
         certificates.AddCertificate(identity.Certificate()) == 0;
}

// Port 0 lets the system pick free ports, so runs do not collide.
CSDomain WebAndSshDomain(const fs::path& root, const fs::path& base) {
  CSDomain domain;
  domain.id = 1;
  domain.name = "bench";
  domain.address = "127.0.0.1";
  domain.baseFolder = root.string() + "/";
  domain.ftpOff = 1;
  domain.sshOn = 1;
  domain.sshPort = 0;
  domain.httpsOn = 1;
  domain.httpsPort = 0;
  domain.certificate = "localhost";
  domain.connectionLimit = 0;
  domain.perAddressLimit = 0;
  domain.autoBansOff = 1;
  domain.hostKeyBase = (base / "missing" / "host").string();
  return domain;
}

// Both servers are handed pointers to the store, failures_ and log_, so the store must outlive
// this object.
DomainServers::DomainServers(CRegFuncSrvr& store, const CSDomain& domain, const fs::path& base) {
  ssh::SshDomainStartContext context;
  context.store = &store;
  context.failures = &failures_;
  context.keyFolder = base / "certs";
  context.logWindow = &log_;
  context.logWindowNeedsSystemLog = false;
  ssh_ = ssh::StartDomainSshServer(domain, context);
  if (ssh_.server == nullptr || ssh_.listenFailed) Fail("the SSH server did not start");
  session::DomainStartContext webContext;
  webContext.store = &store;
  webContext.failures = &failures_;
  webContext.logWindow = &log_;
  webContext.logWindowNeedsSystemLog = false;
  web_ = web::StartDomainWebServer(domain, webContext);
  if (web_.server == nullptr || web_.listenFailed) Fail("the web server did not start");
}

// Ends the servers explicitly while failures_ and log_ still exist.
DomainServers::~DomainServers() {
  web_.server.reset();
  ssh_.server.reset();
}

int DomainServers::WebPort() const {
  return PortOf(web_.server->ListenerAddress(0));
}

int DomainServers::SshPort() const {
  return PortOf(ssh_.server->ListenerAddress(0));
}

}  // namespace bench
