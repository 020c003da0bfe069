/*
 * Runs a private slapd for a test. The constructor writes the entries and the configuration, loads
 * the entries with slapadd and only then starts the server. `port_` stays 0 until a connection
 * succeeds, so a failure at any step shows as Running() being false, not as an exception.
 */
#include "tests/accounts/TestDirectory.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/accounts/TestSystemUser.h"
#include "tests/support/ChildProcess.h"

namespace kest::test {
namespace {

constexpr int kStartAttempts = 5;
constexpr auto kStartWait = std::chrono::seconds(15);

// Makes a plain TCP connection, also for ldaps, so true means that the port accepts clients and
// says nothing about TLS.
bool Connectable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it took. The port is
// free again once the socket closes, so another process can take it before the caller does.
// Returns 0 on failure.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

TestDirectory::TestDirectory(const std::filesystem::path& folder, std::string_view ldif, Options options)
    : folder_(folder), tls_(options.tls) {
  std::filesystem::create_directories(folder_ / "db");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // slapadd reads it.
  std::ofstream(folder_ / "data.ldif") << ldif;
  if (!WriteConfig(options)) return;
  const std::string config = (folder_ / "slapd.conf").string();
  if (RunProgram({"slapadd", "-f", config, "-l", (folder_ / "data.ldif").string()}).status != 0)
    return;
  // Each attempt asks for a new port, which covers one lost to another process in the meantime.
  for (int attempt = 0; attempt < kStartAttempts && port_ == 0; ++attempt) {
    if (Start()) break;
  }
}

TestDirectory::~TestDirectory() { slapd_.KillGroupAndReap(); }

bool TestDirectory::WriteConfig(const Options& options) {
  if (options.tls &&
      RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                  "-keyout", (folder_ / "key.pem").string(), "-out",
                  (folder_ / "cert.pem").string()})
              .status != 0) {
    return false;
  }
  std::ofstream conf(folder_ / "slapd.conf");
  // The order matters: inetorgperson and nis build on definitions from core and cosine.
  for (const char* schema : {"core", "cosine", "inetorgperson", "nis"}) {
    conf << "include /etc/ldap/schema/" << schema << ".schema\n";
  }
  conf << "pidfile " << (folder_ / "slapd.pid").string() << "\n"
       << "modulepath /usr/lib/ldap\nmoduleload back_mdb\n";
  // The first directive refuses anonymous binds, the second refuses operations from clients that
  // never bind at all.
  if (!options.anonymous) conf << "disallow bind_anon\nrequire authc\n";
  if (options.tls) {
    conf << "TLSCertificateFile " << (folder_ / "cert.pem").string() << "\n"
         << "TLSCertificateKeyFile " << (folder_ / "key.pem").string() << "\n";
  }
  // slapd applies the first access rule that matches, so the one for userPassword must stay above
  // the general read rule, or everyone could read the passwords.
  conf << "database mdb\nmaxsize 10485760\n"
       << "suffix \"" << kBase << "\"\n"
       << "rootdn \"cn=admin," << kBase << "\"\nrootpw AdminPw\n"
       << "directory " << (folder_ / "db").string() << "\n"
       << "access to attrs=userPassword by anonymous auth by self write by * none\n"
       << "access to * by * read\n";
  return conf.good();
}

bool TestDirectory::Start() {
  const int port = FreeLoopbackPort();
  if (port == 0) return false;
  const std::string url = std::string(tls_ ? "ldaps" : "ldap") + "://127.0.0.1:" + std::to_string(port) + "/";
  // The debug option, even at level 0, keeps slapd in the foreground, so `slapd_` holds the server
  // itself and not a parent that exits at once.
  if (slapd_.Start({"slapd", "-f", (folder_ / "slapd.conf").string(), "-h", url, "-d", "0"}) != 0) {
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < until) {
    if (Connectable(port)) {
      port_ = port;
      return true;
    }
    int code = 0;
    // Serves as the pause between connection attempts and also notices a server that has exited,
    // so a failed start need not use up the full 15 seconds.
    if (slapd_.Wait(50, code) == platform::ChildProcess::WaitResult::kExited) return false;
  }
  slapd_.KillGroupAndReap();
  return false;
}

std::string TestDirectory::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TestDirectory::Uri() const { return std::string(tls_ ? "ldaps" : "ldap") + "://" + HostPort(); }

}  // namespace kest::test
