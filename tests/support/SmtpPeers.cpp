/*
 * Runs Python mail peers and turns their output lines into mails and events. ScriptPeer reads the
 * port first, so later reads see only reports. Reading consumes lines: a mail or event passed over
 * by one call is gone for the next. NextMail and MailedOneTimeCode work on a peer directly, while
 * SmtpStub collects a transcript that ReceivedLines and DataBlocks then filter.
 */
#include "tests/support/SmtpPeers.h"

#include <openssl/evp.h>

#include <sstream>

namespace kest::test::mail {

std::string Base64Decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut here: "TQ==" decodes to
  // 3 bytes, has 2 pads and leaves 1.
  size_t pad = 0;
  while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(out.size() - pad);
  return out;
}

ScriptPeer::ScriptPeer(const char* script, const std::vector<std::string>& args) {
  std::vector<std::string> argv{kSystemPython,
                                (std::filesystem::path(KEST_NET_TEST_DIR) / script).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string line;
  // If the start fails or no line comes, port_ stays 0 and Started() is false.
  if (process_.Start(argv, ErrorStream::kInherit) && process_.ReadLine(line))
    port_ = std::stoi(line);
}

std::string ScriptPeer::NextLine(int timeoutMs) {
  std::string line;
  return process_.ReadLine(line, std::chrono::milliseconds(timeoutMs)) ? line : std::string();
}

std::string NextMail(ScriptPeer& mailServer) {
  // Lines of other kinds are skipped, and the time limit applies to each line anew, not to the
  // whole search.
  for (std::string line = mailServer.NextLine(); !line.empty(); line = mailServer.NextLine()) {
    std::istringstream fields(line);
    std::string kind, tls, login, from, to, data;
    fields >> kind >> tls >> login >> from >> to >> data;
    if (kind == "mail") return Base64Decode(data);
  }
  return {};
}

std::string MailedOneTimeCode(ScriptPeer& mailServer) {
  for (std::string text = NextMail(mailServer); !text.empty(); text = NextMail(mailServer)) {
    const size_t at = text.find("Your OTP is '");
    // The searched phrase is 13 characters long. In "Your OTP is '123456'" at the start of a text,
    // the closing quote is at 19, so the length is 19 - 0 - 13 = 6.
    if (at != std::string::npos) return text.substr(at + 13, text.find('\'', at + 13) - at - 13);
  }
  return {};
}

namespace {

std::vector<std::string> StubArgs(const std::string& script, const ServerTlsFiles* tls,
                                  bool implicitTls) {
  std::vector<std::string> args{script};
  if (tls) {
    args.insert(args.end(), {"--cert", tls->cert, "--key", tls->key});
    if (implicitTls) args.push_back("--implicit");
  }
  return args;
}

}  // namespace

SmtpStub::SmtpStub(const std::string& scriptJson, const ServerTlsFiles* tls, bool implicitTls)
    : peer_("smtp_stub.py", StubArgs(scriptJson, tls, implicitTls)) {}

std::vector<StubEvent> SmtpStub::Transcript(int timeoutMs) {
  std::vector<StubEvent> events;
  for (;;) {
    const std::string line = peer_.NextLine(timeoutMs);
    // A timeout gives an empty line, which ends the transcript with the events gathered so far.
    if (line.size() < 2) return events;
    StubEvent event{line[0], line.substr(2)};
    // All but 'T' events carry Base64, which keeps line ends within one output line: "C UVVJVA0K"
    // becomes kind 'C' with "QUIT\r\n".
    if (event.kind != 'T') event.text = Base64Decode(event.text);
    events.push_back(event);
    if (event.kind == 'C' && event.text == "QUIT\r\n") return events;
  }
}

// The texts keep their line ends as received, so comparisons must include "\r\n".
std::vector<std::string> ReceivedLines(const std::vector<StubEvent>& events) {
  std::vector<std::string> lines;
  for (const StubEvent& e : events) {
    if (e.kind == 'C') lines.push_back(e.text);
  }
  return lines;
}

std::vector<std::string> DataBlocks(const std::vector<StubEvent>& events) {
  std::vector<std::string> blocks;
  for (const StubEvent& e : events) {
    if (e.kind == 'D') blocks.push_back(e.text);
  }
  return blocks;
}

}  // namespace kest::test::mail
