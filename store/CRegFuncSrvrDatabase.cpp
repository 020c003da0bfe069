// The user database of the configuration store: users kept in the ODBC tables "USERS" or
// "USERSD" through the plug-in kestdb.so, each as its DATA text (CRegFuncSrvrUserData.cpp).
#include <string>
#include <vector>

#include "platform/SiteFolders.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"
#include "store/UserDatabase.h"
#include "text/Utf16Text.h"

namespace {

// Bytes of the DATA block: the UTF-16LE text, its terminator and zero bytes up to this size.
constexpr size_t kDataBlockBytes = 131070;

// The DATA block of a text; false when the text does not fit.
bool EncodeDataBlock(std::string_view text, std::vector<unsigned char>& block) {
  std::u16string wide;
  // The terminator counts towards the limit: 65534 UTF-16 units plus one make 65535 * 2 = 131070
  // bytes and still fit, one unit more does not.
  if (!utf16::FromUtf8(text, wide) || (wide.size() + 1) * 2 > kDataBlockBytes) return false;
  // Filling with zeros first supplies the terminator and the padding, so the loop writes only the
  // text itself.
  block.assign(kDataBlockBytes, 0);
  for (size_t i = 0; i < wide.size(); ++i) {
    // Low byte first, whatever the machine's byte order: the unit 0x20AC is stored as AC 20, and
    // DecodeDataBlock joins it again as 0xAC | 0x20 << 8.
    block[2 * i] = static_cast<unsigned char>(wide[i] & 0xFF);
    block[2 * i + 1] = static_cast<unsigned char>(wide[i] >> 8);
  }
  return true;
}

// The text of a DATA block, up to its first zero character; false for broken UTF-16.
bool DecodeDataBlock(const std::vector<unsigned char>& block, std::string& text) {
  std::u16string wide;
  // The bound i + 1 keeps the read of the high byte inside the block; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    const auto unit = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (unit == 0) break;
    wide.push_back(unit);
  }
  return utf16::ToUtf8(wide, text);
}

// A line of this store to the plug-in's log window, in the plug-in's form.
void PostDatabaseLine(DbLogWindow& window, std::string_view message) {
  // A named string keeps the characters behind c_str() alive until PostDbLog returns.
  const std::string text = "\x01" + std::string(message);
  window.PostDbLog(WM_DB_LOG, -1, text.c_str());
}

// Hands over a pointer and a length, not a copy, so the text must outlive the use of the
// parameter.
KestDbParam TextParam(std::string_view text) {
  return {KestDbParam::Kind::Text, text.data(), static_cast<int32_t>(text.size())};
}

KestDbParam BlobParam(const std::vector<unsigned char>& block) {
  return {KestDbParam::Kind::LongBinary, block.data(), static_cast<int32_t>(block.size())};
}

}  // namespace

UserDatabase* NewUserDatabase() { return new UserDatabase(); }

void UserDatabaseDeleter::operator()(UserDatabase* database) const { delete database; }

void CRegFuncSrvr::SetDatabaseLogSink(LogSink* sink) { userDatabase_->window.SetSink(sink); }

bool CRegFuncSrvr::PerDomainUserTable() const { return userDatabase_->perDomainTable; }

// Decides at start whether users live in the database. With "odbc" at 0 it returns false without
// touching the database or the on/off switch; otherwise the switch follows the result of
// OpenUserDatabase.
bool CRegFuncSrvr::InitUserDatabase() {
  if (ReadInt("Global", "odbc", 0) == 0) return false;
  UserDatabase& database = *userDatabase_;
  uint32_t failing = 0;
  if (!OpenUserDatabase()) {
    SetDatabaseOn(false);
    std::string error = database.window.LastMessage();
    if (error.empty()) error = "the connection was refused";
    {
      std::scoped_lock lock(database.lock);
      database.connectError = error;
    }
    // The failing flag survives in the machine registry, so a lasting outage is logged once: a
    // previous value of 0 writes the line, a previous 1 stays silent. If the exchange itself
    // fails, the line is written anyway.
    if (ExchangeMachineDword(machine::kGlobal, machine::kDatabaseFailing, 1, failing) != 0 ||
        failing == 0) {
      WriteServerLog(
          0, "User database unavailable, users are kept in the configuration file: " + error);
    }
    return false;
  }
  {
    std::scoped_lock lock(database.lock);
    database.connectError.clear();
  }
  // Clearing the flag after a good connection lets the next outage be logged again.
  if (ReadMachineDword(machine::kGlobal, machine::kDatabaseFailing) != 0) {
    (void)ExchangeMachineDword(machine::kGlobal, machine::kDatabaseFailing, 0, failing);
  }
  // Set before the database is switched on, because the SQL of every user method here depends on
  // this choice of table.
  database.perDomainTable = ReadInt("Global", "ODBC4", 0) != 0;
  SetDatabaseOn(true);
  return true;
}

std::string CRegFuncSrvr::DatabaseError() const {
  std::scoped_lock lock(userDatabase_->lock);
  return userDatabase_->connectError;
}

// Takes the database lock itself, so OpenUserDatabase calls it with the lock released. The module
// is loaded on first use, and a failed load is tried again on the next call.
KestDbPtr CRegFuncSrvr::CreateDatabaseObject() {
  UserDatabase& database = *userDatabase_;
  std::scoped_lock lock(database.lock);
  if (!database.module.Loaded()) {
    std::string error;
    if (!database.module.Load(platform::GetSiteFolders().program, error)) {
      PostDatabaseLine(database.window, error);
      return nullptr;
    }
  }
  return database.module.CreateObject();
}

bool CRegFuncSrvr::OpenUserDatabase() {
  UserDatabase& database = *userDatabase_;
  {
    std::scoped_lock lock(database.lock);
    if (database.db) return true;
  }
  // Read before the database lock: the decryption may write to the system log.
  const std::string source = ReadMachineString(machine::kGlobal, "ODBC1");
  const std::string user = ReadMachineString(machine::kGlobal, "ODBC2");
  std::string password = ReadMachineString(machine::kGlobal, "ODBC3");
  DecryptValue(password);
  KestDbPtr db = CreateDatabaseObject();
  if (!db) return false;
  // Attached before Connect, so that messages from a failed connection can reach the window whose
  // last message InitUserDatabase reports.
  db->SetLogWindow(&database.window);
  std::scoped_lock lock(database.lock);
  // Second test, since another thread may have connected while the lock was free; the object
  // created here is then discarded.
  if (database.db) return true;
  // On failure database.db stays empty, so the next call makes a fresh attempt.
  if (!db->Connect(source.c_str(), user.c_str(), password.c_str())) return false;
  database.db = std::move(db);
  return true;
}

// Formats and encodes the user before opening the database, then updates the row and inserts it if
// there was none.
bool CRegFuncSrvr::DbSaveUser(const CSUser& user) {
  std::string text;
  std::vector<unsigned char> block;
  if (!FormatUserData(user, text)) return false;
  if (!EncodeDataBlock(text, block)) {
    PostDatabaseLine(userDatabase_->window, "User " + user.name + " does not fit a DATA block");
    return false;
  }
  if (!OpenUserDatabase()) return false;
  // The numeric ids go straight into the SQL text, while name and data are passed as parameters.
  const std::string id = std::to_string(user.id);
  const std::string domain = std::to_string(user.domainId);
  const bool perDomain = PerDomainUserTable();
  const std::string update = perDomain
      ? "UPDATE USERSD SET USERNAME = ?, DATA = ? WHERE ID = " + id + " AND DOMAIN = " + domain
      : "UPDATE USERS SET USERNAME = ?, DATA = ? WHERE ID = " + id;
  const std::string insert = perDomain
      ? "INSERT INTO USERSD (ID, USERNAME, DATA, DOMAIN) VALUES (" + id + ", ?, ?, " + domain + ")"
      : "INSERT INTO USERS (ID, USERNAME, DATA) VALUES (" + id + ", ?, ?)";
  // One array serves both statements, so each must keep its first placeholder for USERNAME and its
  // second for DATA.
  const KestDbParam params[] = {TextParam(user.name), BlobParam(block)};
  UserDatabase& database = *userDatabase_;
  std::scoped_lock lock(database.lock);
  if (!database.db) return false;
  int rows = database.db->ExecuteParams(update.c_str(), params, 2);
  // Only a count of 0 means the row is missing; a negative result skips the insert and returns
  // false. The lock spans both statements, so no other holder of it can add the row in between.
  if (rows == 0) rows = database.db->ExecuteParams(insert.c_str(), params, 2);
  return rows > 0;
}

bool CRegFuncSrvr::DbLoadUser(CSUser& user) {
  // Saved because user.Reset() and the parsing below overwrite both fields.
  const int32_t id = user.id;
  const int32_t domainId = user.domainId;
  std::vector<unsigned char> block(kDataBlockBytes, 0);
  bool found = false;
  if (OpenUserDatabase()) {
    const std::string sql = PerDomainUserTable()
        ? "SELECT DATA FROM USERSD WHERE ID = " + std::to_string(id) + " AND DOMAIN = " + std::to_string(domainId)
        : "SELECT DATA FROM USERS WHERE ID = " + std::to_string(id);
    UserDatabase& database = *userDatabase_;
    std::scoped_lock lock(database.lock);
    if (database.db) {
      (void)database.db->QueryBlob(sql.c_str(), block.data(), static_cast<int>(block.size()));
      // Whether the user exists is decided by the row, not by the result of QueryBlob.
      found = database.db->MoveFirst();
    }
  }
  user.Reset();
  std::string text;
  if (found && !DecodeDataBlock(block, text)) found = false;
  // Parses from the current position and, unless a complete user with a nonzero id came out, moves
  // on past the next line break and tries again. It ends at the latest when the text is used up;
  // without a row it does not run at all.
  for (std::string_view rest = found ? std::string_view(text) : std::string_view(); !rest.empty();) {
    const bool end = ParseUserData(user, rest);
    if (end && user.id != 0) break;
    const size_t next = rest.find('\n');
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  // A found user keeps the domain that parsing gave it; otherwise the caller's domain is restored.
  // The requested id is put back in both cases, whatever the text said.
  if (!found) user.domainId = domainId;
  user.id = id;
  return found;
}

bool CRegFuncSrvr::DbDeleteUser(const CSUser& user) {
  if (!OpenUserDatabase()) return false;
  const std::string sql = PerDomainUserTable()
      ? "DELETE FROM USERSD WHERE ID = " + std::to_string(user.id) + " AND DOMAIN = " + std::to_string(user.domainId)
      : "DELETE FROM USERS WHERE ID = " + std::to_string(user.id);
  UserDatabase& database = *userDatabase_;
  std::scoped_lock lock(database.lock);
  // Deleting zero rows also counts as success, so removing a user who has no row returns true.
  return database.db && database.db->Execute(sql.c_str()) >= 0;
}

// Collects all ids under one lock and then walks the copy, so the caller can load or delete users
// between steps without disturbing an open query.
uint32_t CRegFuncSrvr::FirstDbUserId(uint32_t domainId, DbUserCursor& cursor) {
  cursor.ids.clear();
  cursor.position = 0;
  if (!OpenUserDatabase()) return 0;
  const std::string sql = PerDomainUserTable() ? "SELECT ID from USERSD WHERE DOMAIN = " + std::to_string(domainId)
                                               : std::string("SELECT ID from USERS");
  UserDatabase& database = *userDatabase_;
  {
    std::scoped_lock lock(database.lock);
    if (!database.db || database.db->OpenQuery(sql.c_str()).Empty()) return 0;
    // Bound before the first move, as each move delivers its row's ID into boundId. That field
    // belongs to the UserDatabase, so its address stays valid after this method returns.
    database.db->BindULong(1, &database.boundId);
    for (bool row = database.db->MoveFirst(); row; row = database.db->MoveNext()) {
      cursor.ids.push_back(database.boundId);
    }
  }
  return NextDbUserId(cursor);
}

uint32_t CRegFuncSrvr::NextDbUserId(DbUserCursor& cursor) {
  // 0 marks the end and is returned again on further calls: ids 4 and 9 give 4, 9, 0, 0.
  return cursor.position < cursor.ids.size() ? cursor.ids[cursor.position++] : 0;
}
