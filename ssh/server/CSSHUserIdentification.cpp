/*
 * Collects the client's identification line over as many reads as it takes, checks its form and
 * version, and keeps both sides' lines for the exchange hash. Bytes gather in
 * m_identificationPending until a line feed arrives, and whatever follows it is left to the caller
 * as packet data.
 */
#include "ssh/server/CSSHUser.h"

#include "ssh/server/CSSHDCom.h"
#include "ssh/transport/SshIdentification.h"

namespace ssh {
namespace {

constexpr std::string_view kLinePrefix = "SSH-";

// False once the bytes cannot begin an identification line.
bool CanStartIdentification(std::string_view bytes) {
  // Compares only as many bytes as have arrived, so "SS" passes and waits for more, while "GE"
  // fails at once.
  const size_t n = std::min(bytes.size(), kLinePrefix.size());
  return bytes.substr(0, n) == kLinePrefix.substr(0, n);
}

}  // namespace

// Returns how many bytes of this read were used, or 0 after a refusal, which also closes the
// socket. If 10 bytes were pending and the line feed is at index 20, the result is 20 + 1 - 10 =
// 11.
int CSSHUser::ExchangeIdentification(const uint8_t* bytes, uint32_t count) {
  const auto refuse = [this](bool log) {
    if (log) SessionLog(5, "Unknown SSH/SFTP protocol...");
    m_socket->CloseSocket();
    RequestClose();
    return 0;
  };
  if (count < 1) return refuse(false);
  const size_t before = m_identificationPending.size();
  m_identificationPending.append(reinterpret_cast<const char*>(bytes), count);
  if (!CanStartIdentification(m_identificationPending)) return refuse(true);

  const size_t lineFeed = m_identificationPending.find('\n');
  if (lineFeed == std::string::npos) {
    // The line goes on in the next read, within its length limit.
    if (m_identificationPending.size() >= kMaxIdentificationLine) return refuse(true);
    return static_cast<int>(count);
  }
  if (lineFeed + 1 > kMaxIdentificationLine) return refuse(true);

  std::string line = m_identificationPending.substr(0, lineFeed);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  int major = 0;
  int minor = 0;
  if (!ParseIdentificationVersion(line, major, minor)) return refuse(true);
  m_clientIdentification = line;
  if (!line.empty()) SessionLog(5, line);
  if (!IsSupportedProtocolVersion(major, minor)) return refuse(false);

  const std::string server = ServerIdentification(m_server.GetVersionSuffix());
  m_identificationStrings.Clear();
  // Client first, then server, both without line ending: the order in which the exchange hash
  // takes them.
  m_identificationStrings.PutCString(line);
  m_identificationStrings.PutCString(server);
  m_identificationExchanged = true;
  m_identificationPending.clear();
  // The bytes after the line feed are the first packets.
  return static_cast<int>(lineFeed + 1 - before);
}

}  // namespace ssh
