#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Quota.h"
#include "platform/AppendFile.h"
#include "store/CKestDB.h"
#include "store/CRijndael.h"
#include "store/StoreFile.h"
#include "store/UserNameIndex.h"

namespace platform {
class NamedLock;
}
class CUT_StringList;
struct CSDomain;
class CSUser;
class CSGroup;
class CSNotification;
class LogSink;
class UserDatabase;
// Ends the user database binding (its file defines it, so the store's header needs no more).
struct UserDatabaseDeleter {
  void operator()(UserDatabase* database) const;
};
[[nodiscard]] UserDatabase* NewUserDatabase();
struct AccountToken;
struct FolderRules;
struct ReadRules;
class RulePlacements;
class AccountServices;
class SystemAccount;
class DirectoryAccount;
// Ends the system and directory account checkers (their file defines them).
struct AccountServicesDeleter {
  void operator()(AccountServices* services) const;
};
[[nodiscard]] AccountServices* NewAccountServices();

// How a store is made. Every hook may stay empty.
struct StoreOptions {
  // The process runs headless as the service's process: a missing configuration file is logged,
  // not created.
  bool serviceMode = false;
  // Asked before "config.dat" is created in the data folder; empty: create it.
  std::function<bool()> confirmCreate;
  // The current time; empty: the system clock.
  std::function<std::time_t()> clock;
  // Waits between the passes of RequestServiceFlush; empty: sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The configuration store: "config.dat" and its statistics file held in memory, the machine-wide
// values, the secret values, the system log, the record and lock members the account records
// share, and the quota figures the sessions of a user share. One object per process, owned by
// the application and passed to every part that needs it.
//
// Sections are addressed by their full names, levels joined by "\" ("Global", "Domains\5",
// "Domains\5\Users\7"). Numbers are stored as decimal text; a missing value reads as 0 or the
// empty text. Texts are UTF-8; the files hold ISO 8859-1, so a text with a character above
// U+00FF is refused. Every read returns the caller's own copy.
//
// Locks, outermost first: the login lock, the record lock, the configuration's save lock between
// processes (held through UpdateConfig, else only within a save or reload), the system-log lock,
// the file lock (internal, guards both files; innermost).
class CRegFuncSrvr {
public:
  explicit CRegFuncSrvr(StoreOptions options = {});
  ~CRegFuncSrvr();
  CRegFuncSrvr(const CRegFuncSrvr&) = delete;
  CRegFuncSrvr& operator=(const CRegFuncSrvr&) = delete;

  // ---- Opening, reloading, saving

  // Once per store (later calls return at once): keys the value ciphers, finds or creates the
  // configuration file and opens its statistics file. Without a configuration file the store runs
  // on empty content: reads give 0 or empty texts, writes are refused. True when a configuration
  // file is open.
  bool OpenConfig();
  [[nodiscard]] bool HasConfigFile() const;
  void SetVendorKey(std::string_view vendor);

  // The statistics file of a configuration file: config.dat -> config.stat.dat; a file name
  // without "." gets ".stat" appended.
  [[nodiscard]] static std::string StatsFileName(std::string_view configPath);

  // True when the file on disk is not the version this process last read or wrote.
  [[nodiscard]] bool ConfigChangedOnDisk() const;
  [[nodiscard]] bool StatsChangedOnDisk() const;
  // Read the file again, dropping unsaved changes; false before opening or when reading failed
  // (what was read before stays).
  bool ReloadConfig();
  // The last reload of the configuration failed: the records may be older than the file, so a
  // login they refuse is not judged.
  [[nodiscard]] bool ConfigUnread() const { return configUnread_.load(); }
  bool ReloadStats();
  // Write each file when modified, merged with what another process saved meanwhile. False
  // before opening or when a write failed (the failure is written to the system log).
  bool SaveConfig();
  bool SaveStats();
  // One read, change and save of the configuration that no other process's save comes between:
  // under the record lock and the file's save lock, the files are brought up to what is on disk,
  // `edit` runs, and when it returns true both files are saved. False when `edit` returned false
  // (its changes stay unsaved), when the lock could not be had within the wait or the save failed
  // (LastFileError() tells why; nothing of `edit` ran when the lock was not had). Records read by
  // `edit` are current, so an id it hands out is free.
  bool UpdateConfig(const std::function<bool()>& edit);
  // The periodic save ("dbf" on, every "dbfm" minutes): saves when the configuration changed.
  void FlushIfDue();
  // Asks a running service ("run") to write its files ("udbr") and waits at most 17 passes for
  // it; reloads what it wrote. True when done or not needed, false when the wait ran out.
  bool RequestServiceFlush();

  [[nodiscard]] bool ConfigModified() const;
  // The generation of the configuration in memory (StoreFile::Generation): renewed by every
  // change of it, so that what was read under one generation is what reading now would give.
  [[nodiscard]] uint64_t ConfigGeneration() const { return config_.Generation(); }
  // Last-write times (seconds since 1970) of the versions this process last saw; 0 for none.
  [[nodiscard]] int64_t ConfigFileTime() const;
  [[nodiscard]] int64_t StatsFileTime() const;
  [[nodiscard]] std::string ConfigFilePath() const;
  [[nodiscard]] std::string StatsFilePath() const;
  // Why the last file open or write failed, for the GUI to show; empty when nothing failed.
  [[nodiscard]] std::string LastFileError() const;

  // ---- Values

  // The text up to its first ";" (the rest is a comment); empty when missing.
  [[nodiscard]] std::string ReadString(std::string_view section, std::string_view name);
  // The whole text, ";" included: the record loaders read what they saved.
  [[nodiscard]] std::string ReadStringWhole(std::string_view section, std::string_view name);
  // From the statistics file with `stats`. A missing value reads 0; before opening, `def`.
  [[nodiscard]] int32_t ReadInt(std::string_view section, std::string_view name, int32_t def,
                                bool stats = false);
  // False when the value cannot be stored (no file, or a character the file cannot hold).
  bool WriteString(std::string_view section, std::string_view name, std::string_view text);
  bool WriteInt(std::string_view section, std::string_view name, int32_t value, bool stats = false);

  // The "Sub" forms address "<base>\<sub>", or `base` alone when `sub` is empty.
  [[nodiscard]] int32_t ReadSubInt(std::string_view base, std::string_view sub, std::string_view name,
                                   bool stats = false);
  [[nodiscard]] int64_t ReadSubInt64(std::string_view base, std::string_view sub, std::string_view name);
  bool WriteSubInt64(std::string_view base, std::string_view sub, std::string_view name, int64_t value);

  // True when the configuration file holds the value (a value "-" counts as missing).
  [[nodiscard]] bool ValueExists(std::string_view section, std::string_view name);
  // With a value name: removes that value. Without: removes the section of exactly that name; a
  // name ending with "\" removes every section below it; a name without "\" also removes its
  // subtree "name\...".
  bool DeleteSection(std::string_view section, std::string_view name = {});

  // ---- Records and rule lists

  // Position of one enumeration; each enumeration keeps its own.
  struct RecordCursor {
    int position = 0;
  };
  // Ids of the sections "<prefix>\<number>" (number not 0) in file order; 0 at the end.
  long FirstRecordId(std::string_view prefix, RecordCursor& cursor);
  long NextRecordId(std::string_view prefix, RecordCursor& cursor);
  // All of them at once.
  [[nodiscard]] std::vector<long> RecordIds(std::string_view prefix);

  // Remove a record with everything below it, from both files, under the record lock.
  bool DeleteDomain(uint32_t domainId);
  bool DeleteGroup(long groupId);
  // False for id 0.
  bool DeleteNotification(long notificationId);

  // Replaces the list: one sub-section "<list>\<entry>" per non-empty entry. Refused (false,
  // nothing changed) when an entry holds "\" or a line break, which the stored form cannot keep.
  bool WriteStringList(std::span<const std::string> entries, std::string_view listName);
  // The entries in file order.
  [[nodiscard]] std::vector<std::string> ReadStringList(std::string_view listName);

  // ---- Domain records

  // Fills the record of `domain.id` from Domains\<id> (a missing value reads 0 or empty, "PWC"
  // 1). True when the domain's section exists.
  bool LoadDomain(CSDomain& domain);
  // Writes the whole record. Refused (false, nothing written) when a text cannot be stored or
  // the certificate password cannot be encrypted.
  bool SaveDomain(const CSDomain& domain);
  // Replaces the list by the domain's virtual folders (name, path, mapped path). True when the
  // domain exists.
  bool LoadVirtualPaths(CUT_StringList& list, uint32_t domainId);
  // Id of the first domain whose name ("D1") equals `name` exactly; -1 when none does.
  [[nodiscard]] long FindDomainByName(std::string_view name);

  // ---- User, group and notification records (files CRegFuncSrvrUsers.cpp, CRegFuncSrvrGroups.cpp)

  // Values of a user that SaveUserFields writes on their own.
  enum UserFields : unsigned {
    kUserLoginCount = 1,   // "tlg", "llg"
    kUserLockOut = 2,      // "LO3", "LO5", and "Dis" when the record is disabled
    kUserPassword = 4,     // "Pass", "DtPw", "PwD"
    kUserOneTimeCode = 8,  // "otp4", "otp2"
    kUserDisabled = 16,    // "Dis"
  };

  // Fills the record of `user.id` in domain `user.domainId`, from the user database when it is on.
  // True when the user exists; otherwise the record is reset, keeping the two ids.
  bool LoadUser(CSUser& user);
  // Whether LoadUser would find the user of `user.id` in domain `user.domainId`, without loading
  // the record from the configuration file.
  [[nodiscard]] bool HasUser(const CSUser& user);
  // Writes the whole record (the section is made when missing). Refused (false, nothing written)
  // when a text cannot be stored or a secret cannot be encrypted.
  bool SaveUser(const CSUser& user);
  // Removes the user of `user.id` and `user.domainId` with everything below it.
  bool DeleteUser(const CSUser& user);
  // Writes only the values of `fields` (UserFields) from the record, under the record lock, so
  // that a session's copy never undoes what an administrator saved meanwhile; a user database row
  // is read and written back under the configuration's save lock as well, so no other process's
  // save comes between. False when the user no longer exists (nothing is written then), the lock
  // could not be had or the write failed.
  bool SaveUserFields(const CSUser& user, unsigned fields);
  // Counts a login: the stored "tlg" plus 1 and "llg" now, written on their own; the record gets
  // the stored values. False as SaveUserFields.
  bool RecordLogin(CSUser& user);
  // The ids of the domain's users, from the user database when it is on.
  [[nodiscard]] std::vector<long> UserIds(uint32_t domainId);
  // Id of the domain's user of that name (exactly, or without regard to case), -14 when that user
  // is disabled, 0 when there is none. Holds the login lock for the walk.
  long FindUserId(uint32_t domainId, std::string_view name, bool ignoreCase);
  // The same over the user database.
  long FindDbUserId(uint32_t domainId, std::string_view name, bool ignoreCase);
  // Id of the first user of the domain's sections in the configuration file with exactly that
  // name, disabled or not; -1 when none.
  long FindUserInDomain(uint32_t domainId, std::string_view name);
  // When "Rem" (or "DisD") has passed: deletes (or disables and saves) the user; true then.
  bool RemoveIfExpired(CSUser& user);
  bool DisableIfExpired(CSUser& user);
  // Number of user sections below all domains of the configuration file.
  [[nodiscard]] long CountAllUsers();

  // True when the group of `group.id` exists; otherwise its id becomes 0.
  bool LoadGroup(CSGroup& group);
  // Refused (false, nothing written) when a text cannot be stored.
  bool SaveGroup(const CSGroup& group);
  // False for id 0; a missing section loads as empty values.
  bool LoadNotification(CSNotification& notification);
  // False for id 0, or when a text cannot be stored or the password cannot be encrypted.
  bool SaveNotification(const CSNotification& notification);
  // An id for a new notification: the current time, or above every id this process handed out
  // and every stored one, so two made in the same second differ.
  [[nodiscard]] int32_t NewNotificationId();

  // ---- Logins, passwords and one-time codes (file CRegFuncSrvrLogin.cpp)

  // Login results besides a user id above 0.
  static constexpr long kLoginRefused = 0;
  static constexpr long kLoginWrongCode = -12;
  static constexpr long kLoginDisabled = -14;
  static constexpr long kLoginSystemAccount = -15;
  static constexpr long kLoginDirectoryAccount = -16;

  // The login check of the domain's own users, under the login lock: the user id, or
  // kLoginRefused (unknown user, wrong password, just expired), kLoginWrongCode (a pending
  // one-time code was not given) or kLoginDisabled (disabled or locked out). Wrong passwords and
  // wrong codes count toward the user's lock-out. An empty password logs in only an anonymous
  // user. Passwords and codes compare in constant time.
  long CheckUserLogin(uint32_t domainId, std::string_view name, std::string_view password, bool ignoreCase);
  // The account-state part of a login, without a password (a public-key login): kLoginDisabled
  // when the user is disabled or locked out, kLoginRefused when its disable or removal date has
  // passed (the record is then disabled or removed), else the user's id.
  long CheckAccountState(CSUser& user);
  // The same for the domain's user of that name (kLoginRefused when there is none), under the
  // login lock.
  long CheckAccountState(uint32_t domainId, std::string_view name, bool ignoreCase);
  // Sets a user's new password after the policy of `level` ("PWC"). 1 when changed and saved;
  // else 0 with the reason in `message` (none when, without `force`, the user has no password
  // change interval).
  int ChangePassword(uint32_t domainId, std::string_view name, std::string_view password, int level,
                     std::string& message, bool force);
  // Mails the user a one-time code when one is due (logins: none made yet, or the renewal
  // interval "otp5" has passed since the last) or, with `administrator`, the pending code again
  // (a new one after the domain's "otpc" and "otpl" when none is pending). 1 when the mail went
  // out and the code was saved, else 0.
  int SendOneTimePassword(CSUser& user, int complexity, int length, bool administrator);

  // ---- System and directory accounts (file CRegFuncSrvrAccounts.cpp); no store lock is held
  //      while PAM or the directory is asked.

  // A system account's password through PAM; true with the account's identity in `token`. The
  // name "anonymous" and an empty name are refused. `windowsDomain` is not used.
  bool LogonSystemUser(std::string_view windowsDomain, std::string_view user,
                       std::string_view password, AccountToken& token);
  bool CheckSystemPassword(uint32_t domainId, std::string_view windowsDomain, std::string_view user,
                           std::string_view password);
  // kLoginDirectoryAccount when the directory accepts the name and password (the entry's home
  // folder in `home`), else 0 (the reason in `error` when given).
  int LookupDirectoryHome(uint32_t domainId, std::string_view server, std::string_view base,
                          std::string_view user, std::string_view password, std::string& home,
                          std::string* error = nullptr);
  // kLoginDirectoryAccount when the directory holds the user, else 0 with "AD error - %s" in
  // `error` when given.
  int FindDirectoryUser(std::string_view server, std::string_view base, std::string_view user,
                        std::string* error = nullptr);
  // The rights a directory account works with: the system account of the same name (NSS), else
  // the folder rules of the domain's template user ("DO7"), else none (everything refused).
  [[nodiscard]] AccountToken DirectoryAccountToken(uint32_t domainId, std::string_view user);
  [[nodiscard]] SystemAccount& SystemAccounts();

  // ---- Folder rights (file CRegFuncSrvrRights.cpp)

  // May the user do access kind `kind` (AccessKind) on the folder `path` (for kAccessMakeFolder
  // the new folder)? Paths are judged where they really lead ("..", links). Users of the store
  // are judged by their and their group's folder rules in their home folder, else `root`;
  // system accounts (id -15) by their own file rights through `token` (refused without one);
  // directory accounts (id -16) as DirectoryAccountToken, or `token` when given. 1 allowed, 0
  // refused with the reason in `reason` when given, for listing also 2 (read or write right
  // without the list right). With `openedFolder` (the folder the check concerns, opened; for
  // kAccessMakeFolder its parent) an account's own file rights are judged on that folder. The
  // folder rules are placed by `placements` when given (the user's, kept between checks).
  [[nodiscard]] int CheckPathPermission(const CSUser& user, std::string_view path, int kind,
                                        std::string_view root, const AccountToken* token = nullptr,
                                        std::string* reason = nullptr, int openedFolder = -1,
                                        RulePlacements* placements = nullptr);
  // True when renaming the entry `from` to `to` (real entry paths; `to` empty: removing it) would
  // let the user read some path it may not read now, judged by the folder rules alone
  // (MoveLetsRead): `folder` when the entry is a folder whose contents move, false for a link,
  // whose target stays. An account judged by its own file rights reads the same wherever a
  // folder is and whatever leads to it: false.
  [[nodiscard]] bool MoveLetsRead(const CSUser& user, std::string_view from, std::string_view to,
                                  bool folder, const AccountToken* token = nullptr);

  // ---- Quotas: the used bytes of each user with a quota, shared by the user's sessions
  [[nodiscard]] QuotaLedger& Quotas() { return quotas_; }

  // ---- User database (files CRegFuncSrvrDatabase.cpp, CRegFuncSrvrUserData.cpp)

  // Where the database plug-in's lines go (WM_DB_LOG); null: nowhere. Set before connecting.
  void SetDatabaseLogSink(LogSink* sink);
  // When "odbc" is on, connects; on failure switches the database off so users stay in the
  // configuration file, and writes the reason to the system log once per run of failures (the
  // first failure after a success, between all processes of the site). True when users are kept
  // in the database afterwards.
  bool InitUserDatabase();
  // Why the last InitUserDatabase could not connect; empty when it did or was not asked to.
  [[nodiscard]] std::string DatabaseError() const;
  // True when a connected database object exists afterwards.
  bool OpenUserDatabase();
  // Loads the plug-in when needed; a new, unconnected database object, or null.
  [[nodiscard]] KestDbPtr CreateDatabaseObject();
  // "ODBC4": one table "USERSD" with a DOMAIN column instead of "USERS".
  [[nodiscard]] bool PerDomainUserTable() const;

  bool DbSaveUser(const CSUser& user);
  bool DbLoadUser(CSUser& user);
  bool DbDeleteUser(const CSUser& user);
  // One listing of user ids; each caller keeps its own.
  struct DbUserCursor {
    std::vector<uint32_t> ids;
    size_t position = 0;
  };
  // Lists the ids (of that domain with the per-domain table, of every row otherwise); the first
  // id, 0 when there is none or no connection.
  uint32_t FirstDbUserId(uint32_t domainId, DbUserCursor& cursor);
  uint32_t NextDbUserId(DbUserCursor& cursor);

  // The DATA text of a user: "name,value" lines ended by CR LF. False when a secret cannot be
  // encrypted.
  [[nodiscard]] bool FormatUserData(const CSUser& user, std::string& text);
  // Appends one line; a CR LF in the value is written as the character 2.
  static void FormatUserDataLine(std::string_view name, std::string_view value, std::string& text);
  // Applies the line at the start of `text` to the record; true when the line holds the character 1.
  bool ParseUserData(CSUser& user, std::string_view text);

  // ---- Secret values (in place; open the store first when needed)

  // Plain text (at most kMaxSecretBytes bytes, no NUL) to upper-case hexadecimal cipher text.
  // False, with the text unchanged, when it cannot be encrypted.
  static constexpr size_t kMaxSecretBytes = 112;
  [[nodiscard]] bool EncryptValue(std::string& text);
  [[nodiscard]] bool EncryptValue2(std::string& text);
  // A value that cannot be decrypted reads as empty (logged once).
  void DecryptValue(std::string& text);
  void DecryptValue2(std::string& text);
  // Keys the three ciphers from the site's key file; false when it cannot be read or created.
  bool InitValueCiphers();

  // ---- System log

  // Reads "Logf", "Logo" and "Logfn" of "Global".
  void LoadLogSettings();
  [[nodiscard]] bool SystemLogOn() const { return logOn_; }
  // Appends one line to the system log when it is on, rolling over to a new file first when the
  // period of "Logo" changed.
  void WriteServerLog(long domain, std::string_view text);

  // ---- Locks, members of other parts, program paths

  [[nodiscard]] std::recursive_mutex& RecordLock() { return recordLock_; }
  // "odbc" and "dbgperms" of "Global" as read at opening.
  [[nodiscard]] bool DatabaseOn() const { return databaseOn_; }
  void SetDatabaseOn(bool on) { databaseOn_ = on; }
  [[nodiscard]] int32_t PermissionTrace() const { return permissionTrace_; }
  [[nodiscard]] bool IsFirstInstance() const { return firstInstance_ != nullptr; }

  [[nodiscard]] static std::string GetModuleFilePath();
  // The program's folder without a trailing "/".
  [[nodiscard]] static std::string GetProgramFolder();
  // The service host's program, kestsvc in the program folder, as an argument vector.
  [[nodiscard]] static std::vector<std::string> GetServiceHostCommand();

private:
  [[nodiscard]] std::time_t Now() const;
  void Sleep(std::chrono::milliseconds ms) const;
  [[nodiscard]] bool FindConfigFile();
  void OpenStatsFile();
  [[nodiscard]] std::string Lookup(std::string_view section, std::string_view name, bool stats);
  bool Store(std::string_view section, std::string_view name, std::string_view value, bool stats);
  void ReportFileError(const StoreFile& file);
  // Runs `step` under the configuration's save lock between processes, the files brought up to
  // what is on disk; at once when this thread holds that lock already. False when no file is open
  // or the lock could not be had (LastFileError() tells why; `step` did not run), else the result
  // of `step`.
  bool UnderSaveLock(const std::function<bool()>& step);
  // Loads the user's database row, applies `change` and writes it back, under the save lock.
  bool DbChangeUser(const CSUser& user, const std::function<void(CSUser& stored)>& change);
  long RecordIdAt(int index, std::string_view prefix) const;
  bool DeleteSubtree(std::string_view section);
  // User records: the secrets encrypted, or false when a value cannot be stored.
  [[nodiscard]] bool CanStoreUser(const CSUser& user, std::string& password, std::string& code);
  bool WriteUserValue(const std::string& section, const CSUser& user, std::string_view name,
                      const std::string& password, const std::string& code);
  [[nodiscard]] bool UserExists(const CSUser& user);
  // A wrong password or code of a user with lock-out on: counted, and the lock-out started when
  // the count reaches "LO2".
  void CountLoginFailure(CSUser& user, std::time_t now);
  // Id of the first of the domain's users with that name, 0 when none; takes no login lock.
  [[nodiscard]] long UserIdByName(uint32_t domainId, std::string_view name, bool ignoreCase);
  // Ids of the domain's user records in the configuration file that may have that name (with or
  // without regard to case), in file order, found through userNames_; the caller checks the name.
  [[nodiscard]] std::vector<long> UserIdsNamed(uint32_t domainId, std::string_view name);
  // Loads user `id` into `user`; true when it exists and still has that name.
  [[nodiscard]] bool LoadNamedUser(uint32_t domainId, long id, std::string_view name,
                                   bool ignoreCase, CSUser& user);
  // The folder rules of a user of the store and of its group, loaded into `group`.
  [[nodiscard]] FolderRules RulesOf(const CSUser& user, CSGroup& group);
  // The rules a check of `user` reads: its group's, and with `templated` (`user` holds the ids of a
  // template user, loaded here) the template's own and home too. Null when the template is missing.
  [[nodiscard]] std::shared_ptr<const ReadRules> ReadRulesOf(const CSUser& user, bool templated);
  // The rights check by the folder rules of a user of the store and its group, or with `templated`
  // of the template user whose ids `user` holds; the rules kept by `placements` are not read again
  // while the configuration is the same.
  int CheckFolderRulesOf(const CSUser& user, bool templated, std::string_view path, int kind,
                         std::string_view root, std::string& reason, RulePlacements* placements);
  [[nodiscard]] bool Encrypt(std::string& text, std::span<const CRijndael* const> stages);
  void Decrypt(std::string& text, std::span<const CRijndael* const> stages);
  void ReportUndecryptable();
  [[nodiscard]] bool CanStoreDomain(const CSDomain& domain, std::string& secret);
  void AppendToSystemLog(const std::string& line);

  const StoreOptions options_;

  CRijndael valueCipher_;
  CRijndael stage1Cipher_;
  CRijndael stage2Cipher_;
  std::atomic<bool> undecryptableReported_{false};

  std::unique_ptr<platform::NamedLock> firstInstance_;  // held while the store lives
  std::recursive_mutex recordLock_;
  std::recursive_mutex loginLock_;
  mutable std::recursive_mutex fileLock_;
  std::mutex openLock_;

  // System log state, guarded by systemLogLock_ (the on flag is also read without it).
  std::recursive_mutex systemLogLock_;
  std::atomic<bool> logOn_{false};
  int32_t logMode_ = 0;
  std::string logFileName_;
  platform::HeldAppendFile systemLogFile_;
  int32_t lastRollOver_ = 0;  // "Logt"

  std::atomic<uint32_t> lastFlush_{0};
  std::atomic<int32_t> permissionTrace_{0};
  std::atomic<bool> databaseOn_{false};
  std::string vendorKey_;

  std::atomic<bool> opened_{false};
  std::atomic<bool> configUnread_{false};
  StoreFile config_{fileLock_};
  StoreFile stats_{fileLock_};
  UserNameIndex userNames_;    // guarded by fileLock_; of config_
  std::string lastFileError_;  // guarded by fileLock_

  const std::unique_ptr<UserDatabase, UserDatabaseDeleter> userDatabase_{NewUserDatabase()};
  std::atomic<int32_t> lastNotificationId_{0};
  const std::unique_ptr<AccountServices, AccountServicesDeleter> accounts_{NewAccountServices()};
  QuotaLedger quotas_;
};
