#include "ssh/server/CSSHDCom.h"

#include <fstream>

#include "accounts/PathRights.h"
#include "platform/AppendFile.h"
#include "ssh/server/SftpEvents.h"
#include "ssh/server/SftpSession.h"
#include "ssh/transport/AlgorithmCodes.h"
#include "text/SystemLogText.h"

namespace ssh {
namespace {

constexpr size_t kMaxBanner = 512;

}  // namespace

CSSHDCom::CSSHDCom() = default;

CSSHDCom::~CSSHDCom() {
  Trace("CSSHD::~ begin\r\n");
  WaitForSessionThreads();
  Trace("CSSHD::~ end\r\n");
}

void CSSHDCom::WaitForSessionThreads() {
  (void)Stop();
  // No connection thread may outlive the server, even one that did not end within Stop's wait.
  {
    std::unique_lock lock(m_threadsLock);
    m_threadsChanged.wait(lock, [this] { return m_activeThreads == 0; });
  }
  m_connectionThreads.JoinAll();
}

KexSettings CSSHDCom::BuildKexSettings(bool compressionEnabled) const {
  KexSettings s;
  s.hostKeys.rsa = m_keyPair.RsaKey() != nullptr;
  s.hostKeys.dsa = m_keyPair.DsaKey() != nullptr;
  s.hostKeys.ecdsaNid = m_keyPair.EcKey() != nullptr ? m_keyPair.CurveNid() : 0;
  s.fips = m_settings.fipsMode;
  s.fipsSha2Only = m_settings.fipsSha2Only;
  s.customKex = m_settings.customKex;
  s.customHostKeys = m_settings.customHostKeys;
  s.customCiphers = m_settings.customCiphers;
  s.customMacs = m_settings.customMacs;
  s.compressionEnabled = compressionEnabled;
  return s;
}

std::string CSSHDCom::GetVersionSuffix() const { return m_settings.compatibility ? "-OpenSSH" : "-KestFTP-0.3.4"; }

void CSSHDCom::ExpandAlgorithmCodes() {
  const int ecdsaNid = m_keyPair.EcKey() != nullptr ? m_keyPair.CurveNid() : 0;
  struct Kind {
    const std::string& codes;
    std::string& list;
    const char* title;
    std::string (*expand)(std::string_view, int);
  };
  const Kind kinds[] = {
      {m_settings.kexCodes, m_settings.customKex, "DH algorithms allowed:", &KexCodesToList},
      {m_settings.hostKeyCodes, m_settings.customHostKeys,
       "Host key algorithms allowed:", &HostKeyCodesToList},
      {m_settings.cipherCodes, m_settings.customCiphers,
       "Ciphers allowed:", [](std::string_view codes, int) { return CipherCodesToList(codes); }},
      {m_settings.macCodes, m_settings.customMacs,
       "HMACs allowed:", [](std::string_view codes, int) { return MacCodesToList(codes); }},
  };
  for (const Kind& kind : kinds) {
    if (kind.codes.empty()) continue;
    kind.list = kind.expand(kind.codes, ecdsaNid);
    WriteServerLog(kind.title);
    WriteServerLog(kind.list);
  }
}

void CSSHDCom::SetBannerFile(const std::string& pathOrText) {
  m_settings.banner = pathOrText;
  std::ifstream file(pathOrText, std::ios::binary);
  if (!file) return;
  std::string text(kMaxBanner, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  m_settings.banner = std::move(text);
}

void CSSHDCom::DebugTrace(std::string_view text) const {
  if (m_settings.traceFile.empty() || text.empty()) return;
  std::string line = "[" + FormatLogTimestamp(true) + "] ";
  line += text;
  static_cast<void>(platform::AppendToFile(m_settings.traceFile, line));
}

void CSSHDCom::Trace(std::string_view text) const {
  DebugTrace(text);
}

int CSSHDCom::DefaultEvent(CSSHUser&, int, int) { return 1; }

void CSSHDCom::WriteSessionLog(int, const std::string&, const std::string*) {}

std::string CSSHDCom::UserLogFileOf(const CSUser&) const {
  return {};
}

std::chrono::milliseconds CSSHDCom::EndPause() const {
  return m_settings.endPause;
}

void CSSHDCom::WriteServerLog(const std::string&) {}

bool CSSHDCom::OnConnecting(const sockaddr* peer) {
  return m_access.IsSockaddrAllowed(peer) != 0;
}

void CSSHDCom::OnDisconnected(CSSHUser&) {}

int CSSHDCom::CheckPathAccess(CSSHUser&, const std::string&, int, int) {
  return kRightRefused;
}

SftpSettings CSSHDCom::SftpSettingsFor(const CSUser&) const {
  SftpSettings settings;
  settings.virtualFolders = &m_virtualFolders;
  settings.charsetMode = m_settings.charsetMode;
  return settings;
}

std::unique_ptr<SftpEvents> CSSHDCom::MakeSftpEvents(CSSHUser&) {
  return std::make_unique<SftpEvents>();
}

bool CSSHDCom::CountAddressFailure(const sockaddr*, int, int& banLevel) {
  banLevel = 0;
  return false;
}

CSSHDCom::LoginAnswer CSSHDCom::OnLoginAttempt(CSSHUser&, std::string_view, std::string_view,
                                               bool) {
  return {};
}

CSSHDCom::LoginAnswer CSSHDCom::OnPublicKey(CSSHUser&, std::string_view, std::span<const uint8_t>) {
  return {};
}

bool CSSHDCom::OnUserLookup(CSSHUser&, std::string_view) {
  return false;
}

bool CSSHDCom::OnPasswordCheck(std::string_view) {
  return false;
}

bool CSSHDCom::OnPasswordChange(CSSHUser&, std::string_view, std::string_view, std::string& error) {
  error = "Password change failed";
  return false;
}

bool CSSHDCom::OnCurrentPassword(CSSHUser&, std::string_view) {
  return false;
}

bool CSSHDCom::OnPasswordCommand(CSSHUser&, std::string_view, std::string& refusal) {
  refusal.clear();
  return false;
}

int CSSHDCom::ActiveThreads() const {
  std::scoped_lock lock(m_threadsLock);
  return m_activeThreads;
}

}  // namespace ssh
