/*
 * Holds the server's shutdown wait, its algorithm, banner and trace helpers, and the base versions
 * of its virtual hooks. The hooks for logins, passwords and paths refuse, and the logging hooks do
 * nothing, so a derived class has to override them before a user can log in and reach files.
 * Algorithm codes are expanded into the custom lists in the settings, from which BuildKexSettings
 * later fills the settings of a negotiation. Destruction stops the server and waits for the
 * connection threads, which use this object.
 */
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

// A derived part is already destroyed here, so virtual calls from threads still running would
// reach the base versions; hence the derived destructor's own call to WaitForSessionThreads.
CSSHDCom::~CSSHDCom() {
  Trace("CSSHD::~ begin\r\n");
  WaitForSessionThreads();
  Trace("CSSHD::~ end\r\n");
}

void CSSHDCom::WaitForSessionThreads() {
  (void)Stop();
  // No connection thread may outlive the server, even one that did not end within Stop's wait.
  {
    std::unique_lock lock(threadsLock_);
    // This wait has no time limit, so a session that never ends blocks destruction.
    threadsChanged_.wait(lock, [this] { return activeThreads_ == 0; });
  }
  // A count of 0 does not yet mean that the threads have returned, so they are joined as well. The
  // lock is released first, so a thread in its last steps can still take it.
  connectionThreads_.JoinAll();
}

KexSettings CSSHDCom::BuildKexSettings(bool compressionEnabled) const {
  KexSettings s;
  // A host key type is enabled only when its key is loaded; for ECDSA the curve's number says so,
  // with 0 for no key.
  s.hostKeys.rsa = keyPair_.RsaKey() != nullptr;
  s.hostKeys.dsa = keyPair_.DsaKey() != nullptr;
  s.hostKeys.ecdsaNid = keyPair_.EcKey() != nullptr ? keyPair_.CurveNid() : 0;
  s.fips = settings_.fipsMode;
  s.fipsSha2Only = settings_.fipsSha2Only;
  s.customKex = settings_.customKex;
  s.customHostKeys = settings_.customHostKeys;
  s.customCiphers = settings_.customCiphers;
  s.customMacs = settings_.customMacs;
  // Taken from the caller, not from the settings, so it can differ between sessions.
  s.compressionEnabled = compressionEnabled;
  return s;
}

std::string CSSHDCom::GetVersionSuffix() const {
  return settings_.compatibility ? "-OpenSSH" : "-KestFTP-0.3.4";
}

// Reads the loaded ECDSA key's curve, so the host keys must be in place before this runs.
void CSSHDCom::ExpandAlgorithmCodes() {
  const int ecdsaNid = keyPair_.EcKey() != nullptr ? keyPair_.CurveNid() : 0;
  struct Kind {
    const std::string& codes;
    std::string& list;
    const char* title;
    std::string (*expand)(std::string_view, int);
  };
  // The entries refer to the settings' own strings, so assigning to a list changes the settings.
  // The lambdas drop the curve argument, which ciphers and MACs do not need.
  const Kind kinds[] = {
      {settings_.kexCodes, settings_.customKex, "DH algorithms allowed:", &KexCodesToList},
      {settings_.hostKeyCodes, settings_.customHostKeys,
       "Host key algorithms allowed:", &HostKeyCodesToList},
      {settings_.cipherCodes, settings_.customCiphers,
       "Ciphers allowed:", [](std::string_view codes, int) { return CipherCodesToList(codes); }},
      {settings_.macCodes, settings_.customMacs,
       "HMACs allowed:", [](std::string_view codes, int) { return MacCodesToList(codes); }},
  };
  for (const Kind& kind : kinds) {
    // Empty codes leave a custom list as it was; other codes replace it.
    if (kind.codes.empty()) continue;
    kind.list = kind.expand(kind.codes, ecdsaNid);
    WriteServerLog(kind.title);
    WriteServerLog(kind.list);
  }
}

void CSSHDCom::SetBannerFile(const std::string& pathOrText) {
  // Set first as the fallback: when no file opens under that name, the text itself stays the
  // banner.
  settings_.banner = pathOrText;
  std::ifstream file(pathOrText, std::ios::binary);
  if (!file) return;
  std::string text(kMaxBanner, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file makes the read fail, but gcount still tells the bytes read: a 20-byte file gives
  // a 20-byte banner, and an empty one an empty banner.
  text.resize(static_cast<size_t>(file.gcount()));
  settings_.banner = std::move(text);
}

void CSSHDCom::DebugTrace(std::string_view text) const {
  if (settings_.traceFile.empty() || text.empty()) return;
  std::string line = "[" + FormatLogTimestamp(true) + "] ";
  line += text;
  // No line end is added, so callers supply it. A failed write is ignored, and tracing never
  // disturbs a session.
  static_cast<void>(platform::AppendToFile(settings_.traceFile, line));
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
  return settings_.endPause;
}

void CSSHDCom::WriteServerLog(const std::string&) {}

bool CSSHDCom::OnConnecting(const sockaddr* peer) {
  return access_.IsSockaddrAllowed(peer) != 0;
}

void CSSHDCom::OnDisconnected(CSSHUser&) {}

int CSSHDCom::CheckPathAccess(CSSHUser&, const std::string&, int, int) {
  return kRightRefused;
}

bool CSSHDCom::MoveLetsRead(CSSHUser&, const std::string&, const std::string&, bool) {
  return false;
}

SftpSettings CSSHDCom::SftpSettingsFor(const CSUser&) const {
  SftpSettings settings;
  // Only a pointer is handed out, so the folder list must stay in place while an SFTP session uses
  // it.
  settings.virtualFolders = &virtualFolders_;
  settings.charsetMode = settings_.charsetMode;
  return settings;
}

std::unique_ptr<SftpEvents> CSSHDCom::MakeSftpEvents(CSSHUser&) {
  // The SFTP channel dereferences the result unchecked, so an override must not return null.
  return std::make_unique<SftpEvents>();
}

bool CSSHDCom::CountFailureAndBan(const sockaddr*, int) {
  return false;
}

void CSSHDCom::BanAddress(const sockaddr* peer) {
  access_.AddTemporaryBanSockaddr(peer, settings_.banSeconds, 0);
}

CSSHDCom::LoginAnswer CSSHDCom::OnLoginAttempt(CSSHUser&, std::string_view, std::string_view,
                                               bool) {
  // A default answer has the kind kRefused, so the login fails with no text and no user.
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
  // Cleared so that no text from an earlier call is taken for the reason of this refusal.
  refusal.clear();
  return false;
}

int CSSHDCom::ActiveThreads() const {
  // The lock covers only the read; the count may have changed by the time the caller uses it.
  std::scoped_lock lock(threadsLock_);
  return activeThreads_;
}

}  // namespace ssh
