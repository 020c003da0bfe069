#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/KexNegotiation.h"

namespace ssh {

class CSSHUser;

// The SSH server object of a domain, as far as its sessions' transport reads it: the host keys
// and algorithm settings, the identification suffix, the key-exchange lock, tracing, and the
// hooks through which a session reports its state and log lines. The settings are filled before
// the server runs and are fixed while it runs, so sessions read them without a lock.
class CSSHDCom {
public:
  // Protocol mode of SSH-2, the default and the only one the system sets.
  static constexpr int kProtocolSsh2 = 3;

  struct Settings {
    bool fipsMode = false;
    // With FIPS mode: the lists without SHA-1 based entries.
    bool fipsSha2Only = false;
    // Custom name-lists; empty = the defaults.
    std::string customKex;
    std::string customHostKeys;
    std::string customCiphers;
    std::string customMacs;
    // New sessions offer zlib compression.
    bool compression = false;
    // Identify as "-OpenSSH" instead of "-KestFTP-0.3.4".
    bool compatibility = false;
    int protocolMode = kProtocolSsh2;
    // Trace file of the transport's steps; empty = no tracing.
    std::string traceFile;
    // A client whose identification line has not arrived by then is disconnected.
    std::chrono::milliseconds identificationTimeLimit{std::chrono::seconds(30)};
  };

  CSSHDCom();
  virtual ~CSSHDCom();
  CSSHDCom(const CSSHDCom&) = delete;
  CSSHDCom& operator=(const CSSHDCom&) = delete;

  Settings& GetSettings() { return m_settings; }
  const Settings& GetSettings() const { return m_settings; }
  CSSHKeyPair& KeyPair() { return m_keyPair; }
  const CSSHKeyPair& KeyPair() const { return m_keyPair; }

  // The algorithm settings of a session's negotiation.
  [[nodiscard]] KexSettings BuildKexSettings(bool compressionEnabled) const;
  // "-KestFTP-0.3.4", or "-OpenSSH" in compatibility mode.
  [[nodiscard]] std::string GetVersionSuffix() const;

  // 99 while a custom cipher list is in force, else 0.
  int CipherSelector() const { return m_cipherSelector.load(std::memory_order_relaxed); }
  void SetCipherSelector(int value) { m_cipherSelector.store(value, std::memory_order_relaxed); }
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  void SetRunning(bool running) { m_running.store(running, std::memory_order_release); }

  // Held around the host-key signature of each key exchange.
  std::mutex& KexLock() { return m_kexLock; }

  // Appends "[time] text" to the trace file when one is set.
  void DebugTrace(std::string_view text) const;

  // A session changed its state; returns 1.
  virtual int DefaultEvent(CSSHUser& session, int newState, int oldState);
  // A finished session log line of the given level.
  virtual void WriteSessionLog(int level, const std::string& line);

private:
  Settings m_settings;
  CSSHKeyPair m_keyPair;
  std::atomic<int> m_cipherSelector{0};
  std::atomic<bool> m_running{true};
  std::mutex m_kexLock;
};

}  // namespace ssh
