// The identification lines of both sides (RFC 4253 section 4.2).
#include "ssh/server/SshTransport.h"

#include <algorithm>

#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/transport/SshIdentification.h"

namespace ssh {
namespace {

constexpr std::string_view kLinePrefix = "SSH-";

// False once the bytes cannot begin an identification line.
bool CanStartIdentification(std::string_view bytes) {
  const size_t n = std::min(bytes.size(), kLinePrefix.size());
  return bytes.substr(0, n) == kLinePrefix.substr(0, n);
}

}  // namespace

int SshTransport::ExchangeIdentification(const uint8_t* bytes, uint32_t count) {
  const auto refuse = [this](bool log) {
    if (log) session_.SessionLog(5, "Unknown SSH/SFTP protocol...");
    session_.Socket().CloseSocket();
    session_.RequestClose();
    return 0;
  };
  if (count < 1) return refuse(false);
  const size_t before = identificationPending_.size();
  identificationPending_.append(reinterpret_cast<const char*>(bytes), count);
  if (!CanStartIdentification(identificationPending_)) return refuse(true);

  const size_t lineFeed = identificationPending_.find('\n');
  if (lineFeed == std::string::npos) {
    // The line goes on in the next read, within its length limit.
    if (identificationPending_.size() >= kMaxIdentificationLine) return refuse(true);
    return static_cast<int>(count);
  }
  if (lineFeed + 1 > kMaxIdentificationLine) return refuse(true);

  std::string line = identificationPending_.substr(0, lineFeed);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  int major = 0;
  int minor = 0;
  if (!ParseIdentificationVersion(line, major, minor)) return refuse(true);
  if (!line.empty()) session_.SessionLog(5, line);
  if (!IsSupportedProtocolVersion(major, minor)) return refuse(false);

  const std::string server = ServerIdentification(session_.Server().GetVersionSuffix());
  identificationStrings_.Clear();
  identificationStrings_.PutCString(line);
  identificationStrings_.PutCString(server);
  identificationExchanged_ = true;
  identificationPending_.clear();
  // The bytes after the line feed are the first packets.
  return static_cast<int>(lineFeed + 1 - before);
}

}  // namespace ssh
