/*
 * Builds a throwaway ODBC setup for one test. The constructor makes a temporary folder, points the
 * driver manager at it through two environment variables, writes the ini files and, for
 * PostgreSQL, creates a database through a second, administrative data source. Statements go
 * through RunOn, which opens its own connection and closes it again, so no session state carries
 * over from one call to the next. The destructor drops the database while the ini files can still
 * be read, then removes the folder and the variables. Those variables belong to the whole process,
 * so two objects must not be alive at once.
 */
#include "tests/kestdb/OdbcTestSource.h"

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

// The SQLite ODBC driver keeps memory of a closed connection. Its allocations are named by a full
// unwind of the stack (the driver is built without frame pointers) and are not reported as ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() { return "leak:libsqlite3odbc.so\n"; }

namespace kest::test {
namespace {


// Connects to the database "postgres", because the test's own database cannot be the one connected
// to while it is created or dropped.
constexpr const char* kAdminSource = "kestadmin";

// A file that cannot be opened gives an empty map; the constructor takes a map without "port" as a
// cluster that is not running.
std::map<std::string, std::string> ReadClusterInfo() {
  std::map<std::string, std::string> info;
  std::ifstream in(std::filesystem::path(KEST_PG_STATE_DIR) / "cluster.env");
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so "password=a=b" gives the value "a=b"; lines without one are
    // skipped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

std::string UniqueDatabaseName() {
  std::random_device random;
  std::ostringstream name;
  // The process id and a random number keep tests running side by side on one cluster apart.
  // Process 4711 with random value 0xbeef gives "kt_4711_beef", lower case throughout, so SQL can
  // take the name without quotes.
  name << "kt_" << ::getpid() << "_" << std::hex << random();
  return name.str();
}

std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLCHAR text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (handle == SQL_NULL_HANDLE ||
      !SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length)))
    return "no diagnostic";
  return reinterpret_cast<const char*>(text);
}

// Connects to `source` and runs `sql`; with `number`, reads column 1 of the first row into it.
bool RunOn(const std::string& source, const std::string& user, const std::string& password,
           const std::string& sql, std::string& message, long long* number = nullptr) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // The chain stops at the first failure, and the ODBC version must be set before a connection
  // handle can be allocated.
  bool ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) &&
            SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) &&
            SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
  bool connected = false;
  if (ok) {
    auto text = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
    connected = SQL_SUCCEEDED(SQLConnect(dbc, text(source), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS));
    if (!connected) message = Diagnostic(SQL_HANDLE_DBC, dbc);
    ok = connected && SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
  }
  if (ok) {
    const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // SQL_NO_DATA is what an UPDATE or DELETE that touches no row returns, so it counts as
    // success.
    ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    if (ok && number != nullptr) {
      SQLLEN indicator = 0;
      // An empty result fails at the fetch and a NULL, such as MAX over no rows, at the indicator,
      // so success means that a number was read.
      ok = SQL_SUCCEEDED(SQLFetch(stmt)) &&
           SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SBIGINT, number, sizeof *number, &indicator)) &&
           indicator != SQL_NULL_DATA;
    }
    // The diagnostic belongs to the handle and must be read before the handle is freed.
    if (!ok) message = Diagnostic(SQL_HANDLE_STMT, stmt);
  }
  // Handles go in the reverse order of their making, and a connection must be closed before its
  // handle is freed.
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (connected) SQLDisconnect(dbc);
  if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

}  // namespace

const char* DbKindName(DbKind kind) { return kind == DbKind::SQLite ? "SQLite" : "PostgreSQL"; }

OdbcTestSource::OdbcTestSource(DbKind kind) : kind_(kind) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kest-odbc-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
  // real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  folder_ = pattern;
  ::setenv("ODBCSYSINI", folder_.c_str(), 1);
  ::setenv("ODBCINI", (folder_ / "odbc.ini").c_str(), 1);
  if (kind_ == DbKind::SQLite) {
    WriteIni((folder_ / "test.db").string(), "", "");
    return;
  }
  const auto info = ReadClusterInfo();
  if (info.count("port") == 0) {
    error_ = "the PostgreSQL test cluster is not running (CTest fixture kestdb_pg starts it)";
    return;
  }
  user_ = info.at("user");
  password_ = info.at("password");
  database_ = UniqueDatabaseName();
  // The ini files must be there before Admin runs, since the driver manager looks up the
  // administrative source in them.
  WriteIni(database_, info.at("host"), info.at("port"));
  std::string message;
  if (!Admin("CREATE DATABASE " + database_, message)) {
    error_ = "cannot create the test database: " + message;
    // An empty name tells the destructor that there is no database to drop.
    database_.clear();
  }
}

OdbcTestSource::~OdbcTestSource() {
  std::string message;
  // FORCE ends sessions still open on the database, which would otherwise make the drop fail.
  if (!database_.empty()) (void)Admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)", message);
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCINI");
}

const char* OdbcTestSource::BlobType() const { return kind_ == DbKind::SQLite ? "BLOB" : "BYTEA"; }

bool OdbcTestSource::Run(const std::string& sql, std::string& message) const {
  return RunOn(kDataSource, user_, password_, sql, message);
}

bool OdbcTestSource::CreateUsersTable(std::string& message) const {
  return Run(
      std::string("CREATE TABLE USERS (ID INTEGER PRIMARY KEY, USERNAME VARCHAR(100), DATA ") +
          BlobType() + ")",
      message);
}

bool OdbcTestSource::QueryNumber(const std::string& sql, long long& value, std::string& message) const {
  return RunOn(kDataSource, user_, password_, sql, message, &value);
}

bool OdbcTestSource::Admin(const std::string& sql, std::string& message) const {
  return RunOn(kAdminSource, user_, password_, sql, message);
}

void OdbcTestSource::WriteIni(const std::string& database, const std::string& host, const std::string& port) {
  std::ofstream drivers(folder_ / "odbcinst.ini");
  drivers << "[KestSQLite]\nDriver=" << KEST_SQLITE_ODBC_DRIVER << "\nDontDLClose=1\n\n"
          << "[KestPostgreSQL]\nDriver=" << KEST_PG_ODBC_DRIVER << "\nDontDLClose=1\n";
  std::ofstream sources(folder_ / "odbc.ini");
  if (kind_ == DbKind::SQLite) {
    // The broken source points into a folder that is not created here, so the driver can neither
    // open nor create its file.
    sources << "[" << kDataSource << "]\nDriver=KestSQLite\nDatabase=" << database << "\nTimeout=10000\n\n"
            << "[" << kUnreachableSource << "]\nDriver=KestSQLite\nDatabase="
            << (folder_ / "missing" / "none.db").string() << "\nNoCreat=1\n";
    return;
  }
  auto source = [&](const char* name, const std::string& db, const std::string& p) {
    sources << "[" << name << "]\nDriver=KestPostgreSQL\nServername=" << host << "\nPort=" << p
            << "\nDatabase=" << db << "\nByteaAsLongVarBinary=1\nSSLmode=disable\n\n";
  };
  source(kDataSource, database, port);
  source(kAdminSource, "postgres", port);
  source(kUnreachableSource, database, "1");  // port 1: nothing listens
}

}  // namespace kest::test
