#include "ssh/server/CSSHDCom.h"

#include "common/SystemLogText.h"
#include "platform/AppendFile.h"

namespace ssh {

CSSHDCom::CSSHDCom() = default;

CSSHDCom::~CSSHDCom() = default;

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

void CSSHDCom::DebugTrace(std::string_view text) const {
  if (m_settings.traceFile.empty()) return;
  std::string line = "[" + FormatLogTimestamp(true) + "] ";
  line += text;
  static_cast<void>(platform::AppendToFile(m_settings.traceFile, line));
}

int CSSHDCom::DefaultEvent(CSSHUser&, int, int) { return 1; }

void CSSHDCom::WriteSessionLog(int, const std::string&) {}

}  // namespace ssh
