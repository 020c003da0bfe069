#pragma once

#include <array>
#include <functional>
#include <memory>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/AccountAccess.h"
#include "ftp/CUT_FTPThreadData.h"
#include "net/CUT_WSThread.h"
#include "session/FileArea.h"
#include "session/LoginStep.h"
#include "session/SessionActivity.h"
#include "store/records/CSUser.h"

class CUT_FTPServer;
namespace session {
struct LoginResult;
struct SessionUser;
}  // namespace session

// One FTP control connection (or one web connection of a web-mode server): the whole session
// runs in HandleConnection on the connection's thread: set-up, implicit TLS, greeting, then the
// command loop with its time limits, dispatching each command through one table by login state.
//
// Other threads read the activity snapshot and may ask the session to end; nothing else.
class CUT_FTPThread : public CUT_WSThread {
public:
  // Login states.
  static constexpr int kNotLoggedIn = 0;
  static constexpr int kUserGiven = 1;
  static constexpr int kLoggedIn = 2;

  // Bytes of a command line with its terminator; a longer line is refused whole.
  static constexpr int kLineBuffer = 257;
  // Seconds of one wait for a command line.
  static constexpr int kPollSeconds = 5;
  // Logged command lines are shorter than this; longer ones are logged as an overflow.
  static constexpr size_t kLoggedLineLimit = 107;
  static constexpr size_t kMaxEventText = 850;
  static constexpr size_t kMaxLogLine = 2000;
  static constexpr size_t kMaxUserName = session::kMaxUserName;
  static constexpr size_t kMaxPassword = session::kMaxPassword;
  // The last reply of a session asked to end for a shutdown.
  static constexpr std::string_view kShutdownReply = "500 Shutting down...\r\n";
  // Threshold of a client that leaves before logging in.
  static constexpr int kVanishedClientThreshold = 3;
  static constexpr size_t kMaxFolderPath = session::kMaxFolderPath;

  explicit CUT_FTPThread(CUT_FTPServer* server);
  ~CUT_FTPThread() override;
  CUT_FTPThread(const CUT_FTPThread&) = delete;
  CUT_FTPThread& operator=(const CUT_FTPThread&) = delete;

  // The connection thread starts no TLS: the session does (implicit TLS, AUTH).
  [[nodiscard]] int StartConnectionTls() override { return 0; }
  void HandleConnection() override;
  void RefuseTooManyConnections() override;
  void ReportSecurityError(std::string_view text) override;
  // A send that fails ends the session after the current command: the peer is gone or takes
  // nothing, so what it left queued is not worked through.
  int SendBytes(const char* data, int length, int flags = 0) override;

  // What the application's activity list shows of the session.
  [[nodiscard]] session::SessionActivity GetActivity() const;
  // Ends the session after its current wait (the activity list's disconnect and login time-out).
  void RequestEnd() { endSession_.store(1); }
  [[nodiscard]] bool EndRequested() const { return endSession_.load() != 0; }
  [[nodiscard]] int LoginState() const { return loginState_.load(); }
  [[nodiscard]] int64_t ConnectTime() const { return connectTime_.load(); }

  // ---- Session services
  [[nodiscard]] virtual int LookupCommand(std::string_view line);
  [[nodiscard]] virtual int LookupCommandBeforeLogin(std::string_view line);
  // 1 to run the command; 0 refuses it with "550 Access is denied...".
  [[nodiscard]] virtual int MayRunCommand(int commandId, std::string_view line);
  virtual void SendGreeting();
  virtual void SendGoodbye();
  // Sends each line of `text` (CR LF or LF separated, at most 1024 bytes each) after `prefix`.
  virtual void SendMultiLineReply(const std::optional<std::string>& text, std::string_view prefix);
  // 1 to go on with the session.
  virtual int LogConnect(const std::string& peer);
  virtual void LogDisconnect();
  // 1 when written, 0 when refused.
  virtual int LogCommand(int commandId, std::string_view line, int success);
  int LogSessionEvent(int level, std::string_view text);
  // Logs what could not be opened for want of descriptors (EMFILE, ENFILE) with the system's
  // text, once a command (or web request): its later opens fail for the same reason. Other
  // errors are left alone.
  void LogDescriptorShortage(std::string_view what, int error);
  // Logs why the passive data listener could not be opened (the system's text).
  void LogDataListenerFailure();
  // 1 to go on, 0 when the negotiated protocol is refused (the session must end).
  [[nodiscard]] int CheckTlsProtocolPolicy();

  // ---- Login
  // Runs the domain's login step for the session's peer; `user` receives the prepared user,
  // starting from the session's folders. `counted`: a refused password counts toward a ban;
  // `unchecked`: refused without a check.
  [[nodiscard]] session::LoginResult RunLoginStep(std::string_view name, std::string_view password,
                                                  session::SessionUser& user, bool counted = true,
                                                  bool unchecked = false);
  // The session takes the user a login step prepared: record, account, folders and limits.
  void TakeSessionUser(const session::SessionUser& user);
  // The session counts as logged in (the activity list, the end-of-session count).
  void MarkLoggedIn();
  // The name the activity list shows.
  void SetUserName(std::string name);
  // The line the activity list shows and the command handlers read.
  void SetCommandLine(std::string line);
  void Pause(int milliseconds);
  [[nodiscard]] const sockaddr* PeerSockaddr() const;
  [[nodiscard]] int IdleTimeout() const { return idleTimeout_; }
  // A transfer moved bytes now (the transfer idle limit starts again).
  void NoteTransfer();

  // Web mode: reads and serves the one HTTP request of the connection.
  virtual void ServeWebRequest();

  // ---- Folders and rights (native paths; folders end with "/")
  [[nodiscard]] bool IsDirectoryLoginUnrestricted() const;
  // The rights check of the session's user: 1 allowed (2 for a listing of a readable folder),
  // 0 refused. `openedFolder`: the folder the check concerns, opened, or -1.
  [[nodiscard]] int CheckPathAccess(const std::string& path, int kind, int openedFolder = -1);
  // 1 changed, 0 not found or not reachable, 550 refused.
  [[nodiscard]] int ChangeDirectory(std::string_view path);
  // Narrow protocol text to program text with the session's charset mode, and back.
  [[nodiscard]] std::string FromClientText(std::string_view text, size_t maxChars = 256) const;
  [[nodiscard]] std::string ToClientText(std::string_view text, size_t maxBytes = 256) const;

  [[nodiscard]] const std::string& CurrentFolder() const { return area_.CurrentFolder(); }
  [[nodiscard]] const std::string& RootFolder() const { return area_.Root(); }
  [[nodiscard]] session::FileArea& Area() { return area_; }
  [[nodiscard]] const session::FileArea& Area() const { return area_; }
  [[nodiscard]] const CSUser& User() const { return user_; }
  [[nodiscard]] CUT_FTPServer* FtpServer() const { return ftpServer_; }

  // ---- Data connections, transfers, listings and file commands
  // A data connection could not be opened ("425").
  static constexpr int kDataConnectionFailed = 425;
  // 1 when a passive listener is ready (`extended` 0 PASV, 1 EPSV), else 0.
  [[nodiscard]] virtual int SetupPassiveListener(int extended);
  // 1 accepted, 0 refused, 522 an EPRT network family other than 1 and 2 (`extended` 0 PORT,
  // 1 EPRT). Only the control connection's client may be named.
  [[nodiscard]] virtual int ParsePortArgument(std::string_view text, int extended);
  // The control connection's local IPv4 address; `out` stays as it is without one.
  virtual void GetLocalAddressText(std::string& out);
  // 0 when the data connection is open, 1 on failure.
  [[nodiscard]] virtual int OpenDataConnection();
  // 1 sent, 550 refused by the rights check, 425 no data connection, 0 another failure.
  [[nodiscard]] virtual int SendFileToClient(const std::string& clientPath, int64_t restartOffset);
  // 1 received, 451 the file cannot be written, 552 over quota, 425 no data connection, 0
  // another failure. A negative offset appends.
  [[nodiscard]] virtual int ReceiveFileFromClient(const std::string& clientPath, int64_t restartOffset);
  void SendTransferComplete(int64_t bytes);
  // 1 when the listing was sent (the caller replies 226), 0 after the failure reply.
  [[nodiscard]] virtual int SendDirectoryList(const std::string& pattern, int machine);
  [[nodiscard]] virtual int SendNameList(const std::string& pattern, int machine);
  // A LIST line (machine 0) or fact line (machine 1) of an entry, ending in CR LF.
  [[nodiscard]] std::string FormatListingLine(const session::DirEntry& entry,
                                              std::string_view prefix, int machine);
  [[nodiscard]] virtual int DeleteMatchingFiles(const std::string& localPath);
  [[nodiscard]] virtual int RemoveFile(const std::string& clientPath);
  [[nodiscard]] virtual int RenamePath(const std::string& from, const std::string& to);
  // 1 made, 13 refused by the rights check, 0 another failure.
  [[nodiscard]] virtual int MakeDirectory(const std::string& clientPath);
  // 1 removed, 550 refused by the rights check, 0 another failure.
  [[nodiscard]] virtual int RemoveFolder(const std::string& clientPath);
  // Sends its own reply: 1 CRC sent, 550 refused, 81 the file cannot be read, 0 abandoned.
  [[nodiscard]] int ComputeFileCrc(const std::string& clientPath);
  // Non-zero when the last-write time was set (seconds since 1970, UTC).
  [[nodiscard]] int SetFileModifiedTime(const session::AreaEntry& target, int64_t seconds);
  [[nodiscard]] CUT_FTPThreadData* DataConnection() const { return dataConnection_.get(); }

protected:
  // Replies. Refuse also marks the command failed.
  void Reply(std::string_view text);
  void Refuse(std::string_view text);

  // Session state the command handlers share.
  std::string commandLine_;        // the line last read, CR and LF removed
  std::string argument_;           // the piece the current command works on
  int commandId_ = 1;
  int lastResult_ = -1;            // -1 none yet, 0 failed, 1 succeeded
  bool tlsAvailable_ = false;      // the server offered TLS at connect
  bool controlTls_ = false;        // the control connection runs TLS
  bool clearData_ = false;         // data connections stay clear
  int charsetMode_ = 0;
  int idleTimeout_ = 0;            // seconds; 0 = none
  int sessionTimeLimit_ = 0;       // minutes; 0 = none
  int transferIdleLimit_ = 0;      // minutes; 0 = none
  std::atomic<int64_t> lastTransferTime_{0};
  int64_t restartOffset_ = 0;
  bool asciiType_ = false;
  int transferCount_ = 0;
  std::array<int, 10> mlstFacts_{};
  int passwordChangeState_ = 0;
  bool directoryLogin_ = false;
  bool directoryRights_ = false;
  bool shortageLogged_ = false;  // a want of descriptors was logged for the current command
  session::FileArea area_;       // root, locked home, current folder, virtual folders entered
  CSUser user_;

private:
  // A line to dispatch, an over-long line already refused, the end steps to run, or a session
  // already over.
  enum class WaitResult { kLine, kRefused, kEnd, kGone };
  using Handler = void (CUT_FTPThread::*)();
  struct CommandRow {
    int id;
    bool anyLoginState;  // group 1: handled whatever the login state
    Handler handler;
  };
  static const CommandRow kCommandTable[];

  [[nodiscard]] bool SetUpSession();
  [[nodiscard]] bool StartImplicitTls();
  void CommandLoop();
  [[nodiscard]] WaitResult WaitForLine();
  // One poll: 1 a whole line in commandLine_, 0 none yet, -1 an over-long line was refused.
  [[nodiscard]] int ReadCommandLine();
  [[nodiscard]] int64_t MinuteSeconds() const;
  [[nodiscard]] bool SessionTimeExceeded();
  [[nodiscard]] bool TransferIdleExceeded();
  void ShowIdle();
  void Dispatch();
  void EndSession();
  void ReleaseSessionResources();
  [[nodiscard]] std::string SessionPrefix() const;
  bool CountFailure(int threshold);

  // Handlers of the session and security commands.
  void OnQuit();
  void OnNotSupported();
  void OnSyst();
  void OnNoop();
  void OnClnt();
  void OnHelp();
  void OnFeat();
  void OnAuth();
  void OnPbsz();
  void OnProt();
  void OnCcc();
  // Login commands.
  void OnUser();
  void OnPass();
  void OnSite();
  void OnPswd();
  // The FTP answer to a login step's outcome.
  void AnswerLogin(const session::LoginResult& result, const session::SessionUser& user);
  void SitePassword();
  // Folder commands.
  void OnCwd();
  void OnCdup();
  void OnPwd();
  [[nodiscard]] std::string ClientPathOfCurrentFolder();
  // Gives the file area the session user's rights check and the log of a want of descriptors.
  void SetUpArea();

  // Data connections, transfers, listings and file commands.
  struct PostTransfer {
    int direction;  // kNotifyDownload or kNotifyUpload
    std::string command;
    int expectedResult;
    int notification;
  };
  struct ListingSearch {
    std::string folder;  // real folder form
    std::string name;    // empty: the whole folder; else a name or a wildcard pattern
    std::string prefix;  // the folder text of the pattern
  };
  void OnPort();
  void OnEprt();
  void OnPasv();
  void OnEpsv();
  void PortCommand(int extended);
  void PassiveCommand(int extended);
  [[nodiscard]] bool DataTlsWanted() const;
  void NewDataConnection();
  [[nodiscard]] std::string PassiveAddressText(const sockaddr_storage* listener);
  [[nodiscard]] int DataWaitSeconds() const;
  // Closes the data connection (keeping the object when asked); the session is no longer passive.
  void CloseDataConnection(bool keepObject);
  void ApplyTransferSettings(bool upload);
  [[nodiscard]] std::string TransferPathArgument() const;
  void Notify(int notification, int direction, const std::string& path, bool success,
              const std::string* extraText);
  void AfterTransfer(int result, const PostTransfer& post, const std::string& clientPath);
  void FinishTransfer();
  void OnRetr();
  void OnStor();
  void OnAppe();
  void OnType();
  void OnStru();
  void OnMode();
  void OnRest();
  void OnAllo();
  void OnAbor();
  void OnOpts();
  void OptsModeZ();
  void OptsMlst();
  [[nodiscard]] int ResolveListingPath(const std::string& pattern, ListingSearch& search);
  [[nodiscard]] ListingSearch SearchOf(const std::string& pattern);
  bool ForEachListed(const ListingSearch& search,
                     const std::function<bool(const session::DirEntry&)>& visit);
  [[nodiscard]] int SendListing(const std::string& pattern, int machine, bool names);
  bool SendVirtualFolderRows(const std::function<bool(const std::string&)>& send, int machine);
  void OnList();
  void OnNlst();
  void ListCommand(bool names);
  void OnMlsd();
  void OnMlst();
  // The entry of a time, size or status command's path, opened after its rights checks; false
  // after the refusal reply.
  [[nodiscard]] bool ResolveFilePath(std::string_view text, int kind, session::AreaEntry& target);
  void ReleaseQuota(int64_t bytes);
  void OnDele();
  void OnMkd();
  void OnRmd();
  void OnRnfr();
  void OnRnto();
  void OnMdtm();
  void OnSize();
  void OnXcrc();
  void SiteChmod();

  std::unique_ptr<CUT_FTPThreadData> dataConnection_;
  bool passive_ = false;            // the next data connection comes to the passive listener
  unsigned dataPort_ = 0;           // port of the next data connection; 0: the client's own
  std::string passiveReply_;        // the six numbers of the 227 reply
  int64_t transferredBytes_ = 0;    // bytes of the last transfer or listing
  std::string renameSource_;        // the path of the last RNFR

  CUT_FTPServer* const ftpServer_;
  mutable std::mutex shownLock_;
  std::string shownCommand_;            // guarded by shownLock_
  std::string userName_;                // written under shownLock_
  std::atomic<int> shownCommandId_{1};
  std::atomic<int> endSession_{0};
  std::atomic<int> loginState_{kNotLoggedIn};
  std::atomic<int64_t> connectTime_{0};
  std::optional<std::string> userLogFile_;
  std::optional<std::string> pendingLine_;  // the start of a line still arriving
  std::optional<AccountToken> logonToken_;  // the account of a system or directory login
};
