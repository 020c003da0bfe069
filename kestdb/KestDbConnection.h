#pragma once

#include <sql.h>

#include <deque>
#include <string_view>

#include "kestdb/OdbcHandle.h"

class DbLogWindow;

// One ODBC connection of a database object: the environment, the connection, the current
// statement and the length indicators of its bound columns, and where errors go.
class KestDbConnection {
public:
  KestDbConnection() = default;
  ~KestDbConnection() { Close(); }
  KestDbConnection(const KestDbConnection&) = delete;
  KestDbConnection& operator=(const KestDbConnection&) = delete;

  // Closes a held connection first. False, the failure posted, when any step fails.
  [[nodiscard]] bool Connect(std::string_view dataSource, std::string_view user, std::string_view password);
  void Close();
  [[nodiscard]] bool connected() const { return connected_; }

  // Ends the current statement and allocates a new one on the connection; false (posted as a
  // connection failure) when that fails, leaving no current statement.
  [[nodiscard]] bool NewStatement();
  // Ends the current statement without a new one: later moves and binds find none.
  void DropStatement();
  [[nodiscard]] SQLHSTMT statement() const { return statement_.get(); }

  // A length indicator that lives as long as the current statement's bindings.
  [[nodiscard]] SQLLEN* NewIndicator() { return &indicators_.emplace_back(0); }

  // Posts the first diagnostic record of the handle of this type (SQL_HANDLE_ENV, _DBC, _STMT).
  void ReportOdbcError(SQLSMALLINT handleType) noexcept;
  void Log(std::string_view message) const noexcept;

  void SetLogWindow(DbLogWindow* window) { window_ = window; }

private:
  [[nodiscard]] SQLHANDLE HandleOf(SQLSMALLINT handleType) const;

  OdbcHandle environment_{SQL_HANDLE_ENV};
  OdbcHandle connection_{SQL_HANDLE_DBC};
  OdbcHandle statement_{SQL_HANDLE_STMT};  // the current statement
  std::deque<SQLLEN> indicators_;          // of the current statement's bound columns
  bool connected_ = false;
  DbLogWindow* window_ = nullptr;          // null: the plug-in's default window
};
