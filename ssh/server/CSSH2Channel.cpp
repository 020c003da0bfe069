#include "ssh/server/CSSH2Channel.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "common/SystemInfo.h"
#include "ssh/server/CSSHDCom.h"
#include "ssh/server/CSSHUser.h"
#include "text/ProtocolText.h"

namespace ssh {

CSSH2Channel::CSSH2Channel(CSSHUser* owner) : m_owner(owner) {}

CSSH2Channel::~CSSH2Channel() = default;

int CSSH2Channel::OnReceive() {
  if (m_owner != nullptr) {
    m_owner->TraceLine("SSH2Channel::OnReceive, inlen = " + std::to_string(m_input.GetLength()) +
                       "\r\n");
  }
  return 1;
}

int CSSH2Channel::OnEof() {
  return Close();
}

void CSSH2Channel::TakeOver(CSSH2Channel& old) {
  m_owner = old.m_owner;
  m_localId = old.m_localId;
  m_remoteId = old.m_remoteId;
  m_type = old.m_type;
  m_command = old.m_command;
  m_localWindow = old.m_localWindow;
  m_remoteWindow = old.m_remoteWindow;
  m_remoteMaxPacket = old.m_remoteMaxPacket;
  m_input.Clear();
  m_input.Append(old.m_input.Unread());
  m_eofReceived = old.m_eofReceived;
}

bool CSSH2Channel::GrowRemoteWindow(uint32_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max() - m_remoteWindow) return false;
  m_remoteWindow += bytes;
  return true;
}

bool CSSH2Channel::TakeData(std::span<const uint8_t> data) {
  if (data.size() > m_localWindow) return false;
  m_localWindow -= static_cast<uint32_t>(data.size());
  m_input.Append(data);
  return true;
}

void CSSH2Channel::ConsumeInput(size_t n) {
  const auto taken = static_cast<uint32_t>(std::min<size_t>(n, m_input.GetLength()));
  m_input.Consume(taken);
  GiveBackWindow();
}

void CSSH2Channel::GiveBackWindow() {
  // The window given back keeps granted plus buffered bytes within one channel window; it goes
  // out once half a window can be given.
  const uint32_t held = m_localWindow + m_input.GetLength();
  if (held >= kChannelWindow) return;
  const uint32_t room = kChannelWindow - held;
  if (room < kChannelWindow / 2 || m_owner == nullptr || m_closeSent) return;
  if (m_owner->SendWindowAdjust(*this, room)) m_localWindow += room;
}

bool CSSH2Channel::Write(std::span<const uint8_t> data) {
  if (OutputEnded() || m_closeSent) return false;
  m_output.Append(data);
  if (m_owner != nullptr) m_owner->PumpChannelOutput();
  return true;
}

bool CSSH2Channel::Write(std::string_view text) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void CSSH2Channel::Finish(std::optional<uint32_t> exitStatus) {
  if (m_ending || m_closeSent) return;
  m_ending = true;
  m_exitStatus = exitStatus;
  if (m_owner != nullptr) m_owner->PumpChannelOutput();
}

void CSSH2Channel::EndOutput() {
  if (OutputEnded() || m_closeSent) return;
  m_outputEnded = true;
  if (m_owner != nullptr) m_owner->PumpChannelOutput();
}

int CSSH2Channel::Close() {
  Finish();
  return 1;
}

int CSSH2Channel::ReportError(int code, std::string_view text, int level) {
  const std::string system = GetErrorText(code);
  std::string message;
  if (!text.empty()) {
    message = std::string(text) + " (" + std::to_string(code) + ") - " + system;
  } else if (!system.empty()) {
    message = "Error " + std::to_string(code) + " - " + system;
  } else {
    message = "Error - " + std::to_string(code);
  }
  (void)Write(message);
  LogLine(message, level);
  return 1;
}

void CSSH2Channel::LogLine(std::string_view text, int level) const {
  if (level == 0 || m_owner == nullptr) return;
  m_owner->SessionLog(level, NeutralizeClientText(text));
}

session::FileArea& CSSH2Channel::Area() const {
  return m_owner->Area();
}

session::AreaResult CSSH2Channel::ResolvePath(std::string_view clientPath, int kind, bool itself,
                                              session::AreaEntry& entry) const {
  if (m_owner == nullptr || clientPath.size() > kMaxChannelPath)
    return session::AreaResult::kOutside;
  return m_owner->Area().ReachThrough(m_owner->Server().VirtualFolders(), clientPath, kind, itself,
                                      entry);
}

std::optional<FileTimes> CSSH2Channel::GetFileTimes(const session::AreaEntry& entry) {
  session::DirEntry facts;
  if (!session::FileArea::Stat(entry, facts, true)) return std::nullopt;
  return FileTimes{facts.created, facts.modified};
}

int CSSH2Channel::ComputeUtcOffset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace ssh
