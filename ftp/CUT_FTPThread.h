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
#include "records/CSUser.h"
#include "session/AfterTransfer.h"
#include "session/DomainConnection.h"
#include "session/FileArea.h"
#include "session/LoginStep.h"
#include "session/SessionActivity.h"

class CUT_FTPServer;

// One FTP control connection: the whole session runs in HandleConnection on the connection's
// thread: set-up, implicit TLS, greeting, then the command loop with its time limits,
// dispatching each command through one table by login state.
class CUT_FTPThread : public session::DomainConnection {
public:
  // Bytes of a command line with its terminator; a longer line is refused whole.
  static constexpr int kLineBuffer = 257;
  // Seconds of one wait for a command line.
  static constexpr int kPollSeconds = 5;
  // Logged command lines are shorter than this; longer ones are logged as an overflow.
  static constexpr size_t kLoggedLineLimit = 107;
  static constexpr size_t kMaxUserName = session::kMaxUserName;
  static constexpr size_t kMaxPassword = session::kMaxPassword;
  // Threshold of a client that leaves before logging in.
  static constexpr int kVanishedClientThreshold = 3;
  static constexpr size_t kMaxFolderPath = session::kMaxFolderPath;

  explicit CUT_FTPThread(CUT_FTPServer* server);
  ~CUT_FTPThread() override;
  CUT_FTPThread(const CUT_FTPThread&) = delete;
  CUT_FTPThread& operator=(const CUT_FTPThread&) = delete;

  void HandleConnection() override;

  // ---- Session services
  [[nodiscard]] virtual int LookupCommand(std::string_view line);
  [[nodiscard]] virtual int LookupCommandBeforeLogin(std::string_view line);
  // 1 to run the command; 0 refuses it with "550 Access is denied...".
  [[nodiscard]] virtual int MayRunCommand(int commandId, std::string_view line);
  virtual void SendGreeting();
  virtual void SendGoodbye();
  // Sends each line of `text` (CR LF or LF separated, at most 1024 bytes each) after `prefix`.
  virtual void SendMultiLineReply(const std::optional<std::string>& text, std::string_view prefix);
  virtual void LogDisconnect();
  // 1 when written, 0 when refused.
  virtual int LogCommand(int commandId, std::string_view line, int success);
  // Logs why the passive data listener could not be opened (the system's text).
  void LogDataListenerFailure();

  // ---- Login
  // The session takes the user a login step prepared, with its session time limit.
  void TakeSessionUser(const session::SessionUser& user) override;
  // The line the activity list shows and the command handlers read.
  void SetCommandLine(std::string line);

  // ---- Folders (native paths; folders end with "/")
  // 1 changed, 0 not found or not reachable, 550 refused.
  [[nodiscard]] int ChangeDirectory(std::string_view path);

  [[nodiscard]] const std::string& CurrentFolder() const { return area_.CurrentFolder(); }
  [[nodiscard]] const std::string& RootFolder() const { return area_.Root(); }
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
  // Replies "150" once the file is open: 1 sent, 550 refused by the rights check, 425 no data
  // connection, 0 another failure.
  [[nodiscard]] virtual int SendFileToClient(const std::string& clientPath, int64_t restartOffset);
  // Runs after the caller's "150": 1 received, 451 the file cannot be opened or written, 552
  // over quota, 425 no data connection, 0 another failure. A negative offset appends.
  [[nodiscard]] virtual int ReceiveFileFromClient(const std::string& clientPath, int64_t restartOffset);
  void SendTransferComplete(int64_t bytes);
  // 1 when the listing was sent (the caller replies 226), 0 after the failure reply.
  [[nodiscard]] virtual int SendDirectoryList(const std::string& pattern, int machine);
  [[nodiscard]] virtual int SendNameList(const std::string& pattern, int machine);
  // A LIST line (machine 0) or fact line (machine 1) of an entry, ending in CR LF.
  [[nodiscard]] std::string FormatListingLine(const session::DirEntry& entry,
                                              std::string_view prefix, int machine);
  // Deletes the files of the pattern's folder that its name matches: 1 all deleted, else 0.
  [[nodiscard]] virtual int DeleteMatchingFiles(const session::AreaEntry& pattern);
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

protected:
  [[nodiscard]] std::string_view ActionName(int commandId) const override;
  // Refuse replies and marks the command failed.
  void Refuse(std::string_view text);

  // Session state the command handlers share.
  std::string commandLine_;        // the line last read, CR and LF removed
  std::string argument_;           // the piece the current command works on
  int commandId_ = 1;
  int lastResult_ = -1;            // -1 none yet, 0 failed, 1 succeeded
  bool tlsAvailable_ = false;      // the server offered TLS at connect
  bool clearData_ = false;         // data connections stay clear
  int sessionTimeLimit_ = 0;       // minutes; 0 = none
  int transferIdleLimit_ = 0;      // minutes; 0 = none
  std::atomic<int64_t> lastTransferTime_{0};
  int64_t restartOffset_ = 0;
  bool asciiType_ = false;
  int transferCount_ = 0;
  std::array<int, 10> mlstFacts_{};
  int passwordChangeState_ = 0;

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

  // Data connections, transfers, listings and file commands.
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
  // The user's steps after a transfer of the direction, else the domain's.
  [[nodiscard]] session::AfterTransferSteps TransferSteps(bool upload) const;
  // The steps after a RETR or STOR with its result, then the reply.
  void AfterTransfer(int result, bool upload, const std::string& clientPath,
                     const session::AfterTransferSteps& steps);
  // The gate of a command on the current folder: the right of `op`'s row there.
  [[nodiscard]] bool CurrentFolderAllows(session::FileOp op) const;
  // True when the local path is a folder inside the session's area (links followed).
  [[nodiscard]] bool IsAreaFolder(const std::string& local) const;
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
  [[nodiscard]] bool ResolveFilePath(std::string_view text, session::FileOp op,
                                     session::AreaEntry& target);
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
  std::string transferredPath_;     // the real path of the last RETR or STOR
  std::string renameSource_;        // the path of the last RNFR

  CUT_FTPServer* const ftpServer_;
  std::optional<std::string> pendingLine_;  // the start of a line still arriving
};
