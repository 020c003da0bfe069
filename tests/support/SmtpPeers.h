#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace kest::test::mail {

std::string Base64Decode(std::string_view text);

// Certificate and key files of a test mail server.
struct ServerTlsFiles {
  std::string cert;
  std::string key;
};

// A peer script of tests/net started with the Debian interpreter; the first output line is its
// port.
class ScriptPeer {
public:
  ScriptPeer(const char* script, const std::vector<std::string>& args);
  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  // "localhost:PORT" (the name the test certificates carry).
  std::string Host() const { return "localhost:" + std::to_string(port_); }
  // The next output line; empty when none comes in time.
  std::string NextLine(int timeoutMs = 15000);

private:
  ChildProcess process_;
  int port_ = 0;
};

// The message, as the peer received it, of the next mail; empty when none comes.
std::string NextMail(ScriptPeer& mailServer);
// The one-time code in the next mail the peer received; empty when none comes.
std::string MailedOneTimeCode(ScriptPeer& mailServer);

// One event the scripted stub reports: 'C' a line it received, 'D' a message's data, 'T' TLS.
struct StubEvent {
  char kind = 0;
  std::string text;
};

// The scripted SMTP stub: replies by verb from a JSON script, records what arrives.
class SmtpStub {
public:
  explicit SmtpStub(const std::string& scriptJson, const ServerTlsFiles* tls = nullptr,
                    bool implicitTls = false);
  bool Started() const { return peer_.Started(); }
  std::string Host() const { return peer_.Host(); }
  // Every event until the client's QUIT line (or a pause of `timeoutMs`).
  std::vector<StubEvent> Transcript(int timeoutMs = 5000);

private:
  ScriptPeer peer_;
};

// The lines a transcript received ('C' events), in order.
std::vector<std::string> ReceivedLines(const std::vector<StubEvent>& events);
// The data blocks ('D' events), in order.
std::vector<std::string> DataBlocks(const std::vector<StubEvent>& events);

}  // namespace kest::test::mail
