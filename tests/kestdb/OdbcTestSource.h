#pragma once

#include <filesystem>
#include <ostream>
#include <string>

namespace kest::test {

enum class DbKind { SQLite, PostgreSQL };

const char* DbKindName(DbKind kind);
// For test names and failure messages.
inline void PrintTo(DbKind kind, std::ostream* out) { *out << DbKindName(kind); }

// One test's data source "kesttest": a test-local odbcinst.ini and odbc.ini (ODBCSYSINI, ODBCINI)
// over a fresh SQLite file, or over a fresh database of the test PostgreSQL cluster (started by
// the CTest fixture), dropped again at the end. Also names "kestbroken", a data source of the
// same driver that nothing listens for.
class OdbcTestSource {
public:
  explicit OdbcTestSource(DbKind kind);
  ~OdbcTestSource();
  OdbcTestSource(const OdbcTestSource&) = delete;
  OdbcTestSource& operator=(const OdbcTestSource&) = delete;

  // Empty when the source is ready; else why not.
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] DbKind kind() const { return kind_; }

  static constexpr const char* kDataSource = "kesttest";
  static constexpr const char* kUnreachableSource = "kestbroken";
  [[nodiscard]] const std::string& user() const { return user_; }
  [[nodiscard]] const std::string& password() const { return password_; }

  // Column type of long binary values in this database.
  [[nodiscard]] const char* BlobType() const;

  // Runs statements straight through the driver manager, past the plug-in; false with the
  // driver's message in `message`.
  [[nodiscard]] bool Run(const std::string& sql, std::string& message) const;
  // Makes the table USERS the plug-in keeps the users of all domains in.
  [[nodiscard]] bool CreateUsersTable(std::string& message) const;
  // Runs a query and reads the number in column 1 of its first row.
  [[nodiscard]] bool QueryNumber(const std::string& sql, long long& value, std::string& message) const;

private:
  void WriteIni(const std::string& database, const std::string& host, const std::string& port);
  [[nodiscard]] bool Admin(const std::string& sql, std::string& message) const;

  DbKind kind_;
  std::filesystem::path folder_;
  std::string database_;  // PostgreSQL: this test's database
  std::string user_;
  std::string password_;
  std::string error_;
};

}  // namespace kest::test
