#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "net/CUT_AccessControl.h"
#include "net/CUT_SecureSocketServer.h"
#include "platform/CUT_StringList.h"
#include "platform/JoinedThreads.h"
#include "platform/UniqueFd.h"

class CUT_WSThread;
namespace net {
class AcceptShortage;
}

// Base of a domain's listening server (FTP, web). Binds up to ten listeners (addresses x
// ports), runs one accept thread per listener, screens each client (MayAcceptConnection, the
// access list, the per-address limit) and runs one connection thread per admitted client,
// which creates the connection object (CreateConnectionObject), lists it, copies the server's
// TLS settings into it, refuses it over the connection limit or without a required reverse DNS
// record, else runs its session.
//
// The server's own TLS settings are the template every connection copies. The store, the
// system log and the activity log live above this layer: a derived server reaches them through
// the virtual hooks (WriteServerLog, WriteActivityLog, ReportStatus, LoadDomainValue,
// DecodeFileText, HasReverseDnsRecord).
//
// A derived server must call Shutdown() in its destructor: connection threads call its
// virtual functions, and no thread may outlive the object.
class CUT_WSServer : public CUT_SecureSocketServer {
public:
  static constexpr int kMaxListeners = 10;
  static constexpr int kDefaultConnectionLimit = 20;
  static constexpr auto kRefusalPause = std::chrono::milliseconds(200);
  static constexpr auto kAcceptPause = std::chrono::milliseconds(100);
  static constexpr int kSessionSocketTimeoutMs = 30000;

  CUT_WSServer();
  ~CUT_WSServer() override;

  // Configuration, before BindListeners.
  // A limit of 1 to 32000 is stored and returned; any other value gives -1 and keeps the old.
  int SetConnectionLimit(int limit);
  [[nodiscard]] int ConnectionLimit() const { return connectionLimit_; }
  void SetPortList(std::string_view ports) { portList_ = ports; }
  // Kept only while the keep-bind-address flag is on and the text is not empty.
  void SetBindAddress(std::string_view text);
  [[nodiscard]] const std::optional<std::string>& BindAddress() const { return bindAddress_; }
  void SetPassiveAddress(std::string_view text) { passiveAddress_ = NonEmpty(text); }
  void SetDirectoryServer(std::string_view text) { directoryServer_ = NonEmpty(text); }
  void SetDirectoryPath(std::string_view text) { directoryPath_ = NonEmpty(text); }
  void SetListingTemplates(std::string_view row, std::string_view header, std::string_view footer);
  void SetBannerVersion(std::string_view text) { bannerVersion_ = text; }
  [[nodiscard]] const std::string& GetBannerVersion() const { return bannerVersion_; }
  [[nodiscard]] const std::optional<std::string>& PassiveAddress() const { return passiveAddress_; }
  [[nodiscard]] const std::optional<std::string>& DirectoryServer() const { return directoryServer_; }
  [[nodiscard]] const std::optional<std::string>& DirectoryPath() const { return directoryPath_; }
  [[nodiscard]] const std::optional<std::string>& ListingRow() const { return listingRow_; }
  [[nodiscard]] const std::optional<std::string>& ListingHeader() const { return listingHeader_; }
  [[nodiscard]] const std::optional<std::string>& ListingFooter() const { return listingFooter_; }
  // 0 = the backlog given to BindListeners.
  void SetListenBacklog(int backlog) { backlog_ = backlog; }
  // 0 or less = no per-address limit.
  void SetPerAddressLimit(int limit) { perAddressLimit_ = limit; }
  [[nodiscard]] int PerAddressLimit() const { return perAddressLimit_; }
  void SetDomain(int number, std::string_view name);
  [[nodiscard]] int DomainNumber() const { return domainNumber_; }
  [[nodiscard]] const std::string& DomainName() const { return domainName_; }
  void SetReverseLookupRequired(bool on) { reverseLookupRequired_ = on; }
  void SetKeepBindAddress(bool on) { keepBindAddress_ = on; }
  void SetBindAllIPv4(bool on) { bindAllIPv4_ = on; }

  void SetStopping(bool stopping) { stopping_.store(stopping ? 1 : 0); }
  [[nodiscard]] bool IsStopping() const { return stopping_.load() != 0; }

  // Listening. `addressList` is a comma-separated list of names or numeric addresses; at most
  // ten listeners are bound. 0, or 1, 17, 18, 23 (through ReturnErrorCode), or 99 when a name
  // cannot be resolved; on 18 and 99 LastErrorText says what failed.
  [[nodiscard]] virtual int BindListeners(uint16_t port, int backlog, int reserved,
                                          const char* addressList);
  // 0 when a thread runs for every listener; 1 when already started or a start failed.
  int LaunchAcceptThreads();
  // Ends the accept threads and closes the listeners: 0.
  int StopAcceptThreads();
  [[nodiscard]] int GetPort() const { return port_; }
  [[nodiscard]] int ListenerCount() const;
  // The address listener `index` is bound to (its actual port), or nullptr.
  [[nodiscard]] const sockaddr_storage* ListenerAddress(int index) const;

  // Stopping: sets the stopping flag, ends the accept threads, aborts every listed connection
  // and waits for every connection thread to end (aborting again at each `step`). Waits past
  // `limit` too, reporting it once, since no thread may outlive the server.
  void Shutdown(std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(500));
  // Aborts every listed connection (under the list lock).
  void AbortAllConnections();
  // Asks every listed connection to end for a shutdown (CUT_WSThread::AskShutdown), then marks
  // the server stopping and asks the connections listed meanwhile.
  void AskShutdownAllConnections();
  // Aborts the listed connection of that thread: true when it was listed.
  bool AbortConnection(pid_t threadId);
  // True when no connection thread runs, waiting up to `limit` for them to end.
  bool WaitForConnections(std::chrono::milliseconds limit);

  // The connection list (under the list lock).
  int AddConnection(CUT_WSThread* connection, pid_t threadId, int socket);
  int RemoveConnection(pid_t threadId);
  // The connection of that thread, or nullptr. The pointer is only good while the connection
  // is listed: prefer ForEachConnection or AbortConnection.
  [[nodiscard]] CUT_WSThread* FindConnection(pid_t threadId);
  [[nodiscard]] int ConnectionCount() const { return connectionCount_.load(); }
  // Listed connections from the same address (IPv4-mapped peers count as IPv4).
  [[nodiscard]] int CountConnectionsFrom(const sockaddr* address);
  // Calls `visit` for every listed connection, newest first, under the list lock; the
  // connection stays valid during the call. `visit` must not call back into the list.
  void ForEachConnection(const std::function<void(CUT_WSThread&, pid_t)>& visit);

  // Texts. Loaded on first use from the domain value "DA" / "DB": the file it names, else the
  // value itself; none while the domain cannot be loaded.
  [[nodiscard]] std::optional<std::string> WelcomeText();
  [[nodiscard]] std::optional<std::string> GoodbyeText();
  void SetLastErrorText(std::string_view text);
  [[nodiscard]] std::optional<std::string> LastErrorText();
  // Reports "IP %s blocked" through ReportStatus.
  void LogBlockedAddress(const sockaddr* address);

  [[nodiscard]] CUT_AccessControl& AccessList() { return accessList_; }
  [[nodiscard]] CUT_StringList& VirtualFolders() { return virtualFolders_; }

  // Hooks.
  // A new connection object for an accepted socket.
  [[nodiscard]] virtual std::unique_ptr<CUT_WSThread> CreateConnectionObject() = 0;
  // Ends a connection object after its session; here it is destroyed.
  virtual void ReleaseConnectionObject(std::unique_ptr<CUT_WSThread> connection);
  // Nonzero to go on with the client; here 1.
  [[nodiscard]] virtual int MayAcceptConnection(const sockaddr* address);
  // A status line: here written to the activity log at level 2; returns 0.
  virtual int ReportStatus(std::string_view text);
  // Every result of the listening operations passes here; returned unchanged.
  virtual int ReturnErrorCode(int code) { return code; }
  // A line of the system log with the domain number; here nothing.
  virtual void WriteServerLog(std::string_view text);
  // After the crash report of one of its sessions: the notice titled `title`; here nothing.
  virtual void ShowCrashNotice(std::string_view /*title*/) {}
  // A line of the domain's activity log at `level` (event kind); here nothing.
  virtual void WriteActivityLog(int level, std::string_view text);
  // The value `name` of the server's domain record; false while the record cannot be loaded.
  [[nodiscard]] virtual bool LoadDomainValue(std::string_view name, std::string& value);
  // The text of a welcome or goodbye file's bytes; here unchanged.
  [[nodiscard]] virtual std::string DecodeFileText(std::string bytes);
  // Whether the client passes the reverse-lookup test; here true.
  [[nodiscard]] virtual bool HasReverseDnsRecord(const sockaddr* address);

private:
  struct Listener {
    platform::UniqueFd socket;
    sockaddr_storage address{};
    std::thread acceptThread;
  };
  struct ListedConnection {
    CUT_WSThread* connection;
    pid_t threadId;
    int socket;
  };
  struct HandOver;

  static std::optional<std::string> NonEmpty(std::string_view text);
  // Binds and listens on `slot`: 0, 17, 18 or 23.
  [[nodiscard]] int BindOne(const std::string& piece, const sockaddr_storage& address, int backlog,
                            size_t slot);
  void CloseListeners();
  void AcceptLoop(int index);
  // Reports a failed accept and rests the listener: false when the listener is to end.
  [[nodiscard]] bool AcceptFailed(int err, net::AcceptShortage& shortage);
  // Waits up to `pause` on the stop signal: true when stopping.
  [[nodiscard]] bool PauseOrStop(std::chrono::milliseconds pause);
  [[nodiscard]] bool ScreenClient(const sockaddr_storage& peer);
  void StartConnectionThread(std::unique_ptr<HandOver> handOver);
  void ConnectionThread(std::unique_ptr<HandOver> handOver);
  // An exception outside the session: the crash report, a status line and the notice.
  void OnConnectionThreadException(std::string_view what);
  void ServeClient(CUT_WSThread& connection, HandOver& handOver);
  // Refuses the client or runs its session.
  void RunAdmitted(CUT_WSThread& connection, const HandOver& handOver);
  void ConnectionThreadEnded();
  [[nodiscard]] int CountFromLocked(const sockaddr* address) const;
  [[nodiscard]] std::optional<std::string> DomainText(const char* valueName,
                                                      std::optional<std::string>& cache);

  std::array<Listener, kMaxListeners> listeners_;
  platform::UniqueFd stopEvent_;  // readable while the accept threads must stop
  bool acceptStarted_ = false;
  std::atomic<int> acceptStop_{0};
  int connectionLimit_ = kDefaultConnectionLimit;
  std::atomic<int> connectionCount_{0};
  int backlog_ = 0;
  int perAddressLimit_ = 0;
  int domainNumber_ = 0;
  std::string domainName_;
  int port_ = -1;
  std::atomic<int> stopping_{0};
  bool reverseLookupRequired_ = false;
  bool keepBindAddress_ = false;
  bool bindAllIPv4_ = false;
  std::optional<std::string> listingRow_;
  std::optional<std::string> listingHeader_;
  std::optional<std::string> listingFooter_;
  std::optional<std::string> directoryServer_;
  std::optional<std::string> directoryPath_;
  std::optional<std::string> bindAddress_;
  std::optional<std::string> passiveAddress_;
  std::string bannerVersion_;
  std::string portList_;

  mutable std::mutex lock_;
  std::list<ListedConnection> connections_;  // guarded by lock_, newest first
  std::optional<std::string> lastErrorText_;  // guarded by lock_
  std::optional<std::string> welcomeText_;    // guarded by lock_
  std::optional<std::string> goodbyeText_;    // guarded by lock_
  int liveThreads_ = 0;                       // guarded by lock_: connection threads running
  std::condition_variable threadsEnded_;      // signalled when liveThreads_ drops

  CUT_AccessControl accessList_;
  CUT_StringList virtualFolders_;
  // Last, so its threads are joined before any other member goes.
  platform::JoinedThreads connectionThreads_;
};
