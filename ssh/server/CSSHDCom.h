#pragma once

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/CUT_AccessControl.h"
#include "platform/CUT_StringList.h"
#include "platform/JoinedThreads.h"
#include "platform/UniqueFd.h"
#include "platform/WakeEvent.h"
#include "ssh/server/CSSHUser.h"
#include "ssh/server/CSSHUsers.h"
#include "ssh/server/SessionLimits.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/KexNegotiation.h"

class CSUser;

namespace net {
class AcceptShortage;
}

namespace ssh {

class CSSHUser;
class SftpEvents;
struct SftpSettings;

// Limits after which the server starts a re-key itself, per direction since its last key switch:
// packets (well before the 32-bit sequence numbers wrap), and bytes under a cipher of 8-byte
// blocks (1 GiB) or of 16-byte blocks (2^32 blocks).
struct RekeyLimits {
  uint64_t packets = uint64_t{1} << 31;
  uint64_t bytesSmallBlock = uint64_t{1} << 30;
  uint64_t bytesLargeBlock = (uint64_t{1} << 32) * 16;
};

// The SSH server of one domain: up to 10 listeners (bind addresses times ports), one accept
// thread per listener, one session (CSSHUser) and connection thread per client, the live sessions
// in a CSSHUsers list. The settings are filled before Start and stay fixed while the server runs,
// so sessions read them without a lock. A derived class routes the log lines and the application's
// failure counts (the domain-start function does).
class CSSHDCom {
public:
  // Protocol mode of SSH-2, the default and the only one the system sets.
  static constexpr int kProtocolSsh2 = 3;
  static constexpr int kMaxListeners = 10;
  // Start without a host key.
  static constexpr int kNoHostKeys = 30010;

  // Which authentication methods a client may use.
  enum class AuthMethods { kPasswordAndKey = 0, kPassword = 1, kPublicKey = 2 };

  struct Settings {
    bool fipsMode = false;
    // With FIPS mode: the lists without SHA-1 based entries.
    bool fipsSha2Only = false;
    // Letter codes of the algorithm tables ("dhkeys", "hkeyssh", "cphssh", "hmacssh"); Start
    // expands a non-empty one into the custom name-list of its kind.
    std::string kexCodes;
    std::string hostKeyCodes;
    std::string cipherCodes;
    std::string macCodes;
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
    // A client that has not logged in by then (from its accept) is disconnected.
    std::chrono::milliseconds loginTimeLimit{kLoginTimeLimit};
    // While the connections not logged in fill their share of the slots, a newcomer takes the
    // slot of the one that has waited longest, once that one has waited this long.
    std::chrono::milliseconds loginSlotTakeBackAfter{kLoginSlotTakeBackAfter};
    RekeyLimits rekeyLimits;

    // Listening: comma-separated bind addresses ("localhost" is 127.0.0.1, "::" is ::1),
    // the port, and a port list that, with two or more entries, replaces the port.
    std::string bindAddresses;
    uint16_t port = 22;
    std::string portList;
    int backlog = 0;          // ACCNT; 0 = the system maximum
    bool preferIPv4 = false;  // IPV4: every IPv4 address of a name gets a listener

    // Sessions.
    int maxSessions = 0;      // DMC; 0 = no limit
    int maxPerAddress = 0;    // DMIP; 0 = no limit
    int idleTimeout = 600;    // D8, seconds; 0 = none
    int sessionLimit = 0;     // D9, minutes since connect; 0 = none
    int noTransferLimit = 0;  // TmoT, minutes without a transfer; 0 = none
    // The length of a minute of the session and no-transfer limits (tests shorten it).
    std::chrono::seconds minute{60};
    // A client that sends nothing is dropped as idle this long after it connects.
    std::chrono::seconds silentClientLimit{60};
    int sendBuffer = 0;                  // DS; 0 = the system default
    int receiveBuffer = 0;               // DR
    bool noDelay = false;                // DNN
    bool reverseLookupRequired = false;  // "revlkup"
    // The wait of a connection thread after its session ends, unless EndPause says otherwise
    // (2 s before a login).
    std::chrono::milliseconds endPause{std::chrono::milliseconds(5000)};
    std::chrono::milliseconds endPauseBeforeLogin{std::chrono::milliseconds(2000)};
    // Automatic bans (off with "DBAN"), their length ("BANS", seconds) and the failed logins
    // before one ("BANA", 3 when below 1 for requests of a method not offered).
    bool autoBansOff = false;
    int banSeconds = 0;
    int failuresBeforeBan = 0;

    // Authentication.
    AuthMethods authMethods = AuthMethods::kPassword;  // DO6
    bool passwordAfterKey = false;                     // DO8
    std::string banner;

    // Channels.
    bool scpAllowed = false;  // "scp": "exec" of scp commands
    // "UTF8S": the charset mode of the names and commands clients send (0 the system code page).
    int charsetMode = 0;
  };

  CSSHDCom();
  virtual ~CSSHDCom();
  CSSHDCom(const CSSHDCom&) = delete;
  CSSHDCom& operator=(const CSSHDCom&) = delete;

  Settings& GetSettings() { return settings_; }
  const Settings& GetSettings() const { return settings_; }
  CSSHKeyPair& KeyPair() { return keyPair_; }
  const CSSHKeyPair& KeyPair() const { return keyPair_; }
  CUT_AccessControl& AccessControl() { return access_; }
  // The domain's virtual folders; filled before Start.
  CUT_StringList& VirtualFolders() { return virtualFolders_; }
  const CUT_StringList& VirtualFolders() const { return virtualFolders_; }
  CSSHUsers& Users() { return users_; }

  // Opens the listeners not yet open and accepts on them: 0, kNoHostKeys, or the error of the
  // first listener that failed (those opened stay open; a later Start tries the rest again).
  [[nodiscard]] int Start();
  // Closes the listeners, asks every session to end and waits up to 30 s for them.
  int Stop();
  // Stops and waits, however long, until no connection thread runs. A derived class whose
  // overrides the threads call does so in its destructor.
  void WaitForSessionThreads();
  // True once every listener of the settings is open; false again after Stop.
  [[nodiscard]] bool IsStarted() const { return started_.load(std::memory_order_acquire); }
  [[nodiscard]] int ListenerCount() const;
  // The address listener `index` is bound to (its actual port), or nullptr.
  [[nodiscard]] const sockaddr_storage* ListenerAddress(int index) const;
  [[nodiscard]] int ActiveThreads() const;

  // The banner: the first 512 bytes of the file the text names, else the text itself.
  void SetBannerFile(const std::string& pathOrText);

  // The algorithm settings of a session's negotiation.
  [[nodiscard]] KexSettings BuildKexSettings(bool compressionEnabled) const;
  // "-KestFTP-0.3.4", or "-OpenSSH" in compatibility mode.
  [[nodiscard]] std::string GetVersionSuffix() const;

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

  // Held around the host-key signature of each key exchange.
  std::mutex& KexLock() { return kexLock_; }

  // Appends "[time] text" to the trace file when one is set.
  void DebugTrace(std::string_view text) const;

  // A session changed its state; returns 1.
  virtual int DefaultEvent(CSSHUser& session, int newState, int oldState);
  // A finished session log line of the given level; `userLogFile` the session user's own log
  // file, or null.
  virtual void WriteSessionLog(int level, const std::string& line, const std::string* userLogFile);
  // The own log file of a user who logged in; empty: none. Here none.
  [[nodiscard]] virtual std::string UserLogFileOf(const CSUser& user) const;
  // The wait of a connection thread after a logged-in session ends; here the settings' endPause.
  [[nodiscard]] virtual std::chrono::milliseconds EndPause() const;
  // A line of the server's own log (listeners, start and stop).
  virtual void WriteServerLog(const std::string& line);
  // After the crash report of a session or accept loop: the notice titled `title`; here nothing.
  virtual void ShowCrashNotice(std::string_view /*title*/) {}
  // Whether a client of that address may connect: here the access lists.
  [[nodiscard]] virtual bool OnConnecting(const sockaddr* peer);
  // A session ended.
  virtual void OnDisconnected(CSSHUser& session);
  // What a login event answers a session.
  struct LoginAnswer {
    enum class Kind {
      kAccepted,        // `user` is the session's user once SUCCESS is sent
      kChangePassword,  // the password is right and must be changed first
      kRefused,
      kWrongCode,  // a pending one-time code was not given
      kEnd,        // the session ends with `text`
    };
    Kind kind = Kind::kRefused;
    std::string text;
    session::SessionUser user;
  };
  // --- Login events; here a domain without users, where every login fails. ---
  // `takeable` is false for a name or password the store cannot hold: a failed attempt unchecked.
  virtual LoginAnswer OnLoginAttempt(CSSHUser& session, std::string_view name,
                                     std::string_view password, bool takeable);
  // A key the client proved it holds: kRefused when the user's key file does not list it.
  virtual LoginAnswer OnPublicKey(CSSHUser& session, std::string_view name,
                                  std::span<const uint8_t> blob);
  // Whether the user may log in by password although the domain allows only keys ("NAR").
  virtual bool OnUserLookup(CSSHUser& session, std::string_view name);
  // Whether the user has a password.
  virtual bool OnPasswordCheck(std::string_view name);
  // True when the new password is set, else false with the reason in `error`.
  virtual bool OnPasswordChange(CSSHUser& session, std::string_view name, std::string_view password,
                                std::string& error);

  // --- The "passwd" command; here a domain without users, where both fail. ---
  // True when `password` is the session user's current one; a wrong one counts toward the
  // user's lock-out.
  virtual bool OnCurrentPassword(CSSHUser& session, std::string_view password);
  // Stores the session user's new password when the user's record allows the change, after the
  // domain's rules: false when refused, with the rule's text in `refusal` (empty when the record
  // may not change it or cannot be saved).
  virtual bool OnPasswordCommand(CSSHUser& session, std::string_view password,
                                 std::string& refusal);

  // Waits up to `pause` unless the server stops meanwhile.
  void PauseUnlessStopped(std::chrono::milliseconds pause);

  // The rights check of a session's user on a path (AccessKind `kind`; `openedFolder` the
  // opened folder it concerns, -1 when none): kRightAllowed, kRightRefused or
  // kRightListReadOnly. Here every path is refused.
  virtual int CheckPathAccess(CSSHUser& session, const std::string& path, int kind,
                              int openedFolder);
  // Whether renaming or removing an entry would let a session's user read something it may not
  // read now (FileArea::MoveCheck). Here nothing is read anywhere.
  virtual bool MoveLetsRead(CSSHUser& session, const std::string& from, const std::string& to,
                            bool folder);

  // The SFTP settings of a session's user; here the defaults with the virtual folders.
  [[nodiscard]] virtual SftpSettings SftpSettingsFor(const CSUser& user) const;
  // The events of a session's SFTP channel; here events that do nothing.
  [[nodiscard]] virtual std::unique_ptr<SftpEvents> MakeSftpEvents(CSSHUser& session);

  // Whether a forward may not listen on the port because this server uses it; here the ports
  // of the server's own listeners.
  [[nodiscard]] virtual bool IsServerPort(uint16_t port) const;

  // Whether the client passes the reverse-lookup test ("revlkup"): here the system's answer.
  [[nodiscard]] virtual bool HasReverseDnsRecord(const sockaddr* peer);

  // Counts a failure of the address and, when the count reaches `threshold`, bans it for the
  // ban time at its ban level; true when a ban started. Here nothing is counted.
  virtual bool CountFailureAndBan(const sockaddr* peer, int threshold);
  // Bans the address for the ban time without counting a failure.
  void BanAddress(const sockaddr* peer);

private:
  struct Listener {
    platform::UniqueFd socket;
    sockaddr_storage address{};
    std::thread acceptThread;
  };

  // The (address, port) pairs the settings name, at most kMaxListeners; 0 or a resolver error.
  [[nodiscard]] int PlanListeners(std::vector<sockaddr_storage>& plan) const;
  [[nodiscard]] int OpenListener(Listener& listener, const sockaddr_storage& address);
  void ExpandAlgorithmCodes();
  void Trace(std::string_view text) const;
  // The accept thread of listener `index`: AcceptLoop under the crash guard.
  void AcceptConnections(int index);
  void AcceptLoop(int index);
  // Accepts one client: its session when admitted, else null. Short of descriptors, it reports
  // the first failure of the shortage and rests the listener.
  std::unique_ptr<CSSHUser> AcceptConnection(int listening, net::AcceptShortage& shortages);
  void StartConnectionThread(std::unique_ptr<CSSHUser> session);
  // The connection thread of one session.
  void CSSHLoop(std::unique_ptr<CSSHUser> session);
  void RunSession(CSSHUser& session);
  void EndSession(CSSHUser& session);
  // The refusal a new session meets, if any.
  [[nodiscard]] std::optional<SessionLimit> AdmissionCheck(CSSHUser& session);
  void RefuseSession(CSSHUser& session, SessionLimit reason, bool lowResources);

  Settings settings_;
  CSSHKeyPair keyPair_;
  CUT_AccessControl access_;
  CUT_StringList virtualFolders_;
  CSSHUsers users_;
  std::atomic<bool> running_{false};
  std::atomic<bool> started_{false};
  std::mutex kexLock_;

  std::mutex startLock_;                           // Start and Stop, one at a time
  std::array<Listener, kMaxListeners> listeners_;  // guarded by startLock_
  platform::WakeEvent stopEvent_;                  // set while the accept threads must end
  std::atomic<uint32_t> nextId_{0};

  mutable std::mutex threadsLock_;
  std::condition_variable threadsChanged_;  // a connection thread ended, or the server stops
  int activeThreads_ = 0;                   // guarded by threadsLock_
  // Last, so its threads are joined before any other member goes.
  platform::JoinedThreads connectionThreads_;
};

}  // namespace ssh
