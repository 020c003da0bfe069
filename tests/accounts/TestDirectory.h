#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ChildProcess.h"

namespace kest::test {

// A throw-away OpenLDAP directory for one test: slapd with its own configuration and database in
// a folder of the test, on a free port of 127.0.0.1, loaded with the test's entries under
// "dc=kest,dc=test". Stopped when the object goes.
class TestDirectory {
public:
  struct Options {
    bool anonymous = true;  // anonymous binds allowed
    bool tls = false;       // listen with ldaps (a certificate made for 127.0.0.1)
  };

  static constexpr const char* kBase = "dc=kest,dc=test";
  // The base entry and "ou=people" below it, for the front of a test's entries.
  static constexpr const char* kBaseEntries =
      "dn: dc=kest,dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: kest\no: kest\n\n"
      "dn: ou=people,dc=kest,dc=test\nobjectClass: organizationalUnit\nou: people\n\n";

  TestDirectory(const std::filesystem::path& folder, std::string_view ldif, Options options);
  TestDirectory(const std::filesystem::path& folder, std::string_view ldif)
      : TestDirectory(folder, ldif, Options()) {}
  ~TestDirectory();
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  [[nodiscard]] bool Running() const { return port_ != 0; }
  // "ldap://127.0.0.1:<port>" or "ldaps://..."; "127.0.0.1:<port>" for HostPort.
  [[nodiscard]] std::string Uri() const;
  [[nodiscard]] std::string HostPort() const;
  // The certificate clients must trust (tls only).
  [[nodiscard]] std::filesystem::path CaFile() const { return folder_ / "cert.pem"; }

private:
  bool WriteConfig(const Options& options);
  bool Start();

  std::filesystem::path folder_;
  bool tls_ = false;
  int port_ = 0;
  platform::ChildProcess slapd_;
};

// A port of 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace kest::test
