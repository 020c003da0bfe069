/*
 * Opens and closes one ODBC connection, hands out its current statement and turns driver
 * diagnostics into log lines. Connect builds the handles from parent to child (environment,
 * connection, statement), and Close takes them down in reverse, because ODBC does not free a
 * parent that still has children. Dropping or replacing the statement also ends its length
 * indicators, so a pointer from NewIndicator is valid only until then. Failures are read from the
 * handle of the level that failed and posted to the log window.
 */
#include "kestdb/KestDbConnection.h"

#include <sqlext.h>

#include <string>

#include "kestdb/KestDbLog.h"

namespace {

// The ODBC length argument of a text: its bytes, capped where a SQLSMALLINT ends.
SQLSMALLINT TextLength(std::string_view text) {
  // Without the cap a size of 40000 would convert to -25536; with it the driver gets 32767 and the
  // rest of the text is left out.
  return static_cast<SQLSMALLINT>(text.size() > 32767 ? 32767 : text.size());
}

// Texts are passed by pointer and length; an empty view still needs a valid pointer.
SQLCHAR* TextPointer(std::string_view text) {
  static_assert(sizeof(SQLCHAR) == sizeof(char));
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.empty() ? "" : text.data()));
}

}  // namespace

bool KestDbConnection::Connect(std::string_view dataSource, std::string_view user, std::string_view password) {
  Close();
  if (!OdbcOk(environment_.Allocate(SQL_NULL_HANDLE)) ||
      !OdbcOk(SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !OdbcOk(connection_.Allocate(environment_.get()))) {
    // The report comes before Close, since the diagnostic records go with the handle.
    ReportOdbcError(SQL_HANDLE_ENV);
    Close();
    return false;
  }
  const SQLRETURN rc = SQLConnect(connection_.get(), TextPointer(dataSource), TextLength(dataSource),
                                  TextPointer(user), TextLength(user), TextPointer(password),
                                  TextLength(password));
  if (!OdbcOk(rc) || !OdbcOk(statement_.Allocate(connection_.get()))) {
    ReportOdbcError(SQL_HANDLE_DBC);
    Close();
    return false;
  }
  connected_ = true;
  return true;
}

void KestDbConnection::Close() {
  DropStatement();
  if (connected_) SQLDisconnect(connection_.get());
  connected_ = false;
  connection_.Reset();
  environment_.Reset();
}

bool KestDbConnection::NewStatement() {
  DropStatement();
  if (!OdbcOk(statement_.Allocate(connection_.get()))) {
    ReportOdbcError(SQL_HANDLE_DBC);
    statement_.Reset();
    return false;
  }
  return true;
}

void KestDbConnection::DropStatement() {
  if (statement_) SQLFreeStmt(statement_.get(), SQL_CLOSE);
  statement_.Reset();
  // Cleared last: until the statement is freed, its bound columns still point at these indicators.
  indicators_.clear();
}

SQLHANDLE KestDbConnection::HandleOf(SQLSMALLINT handleType) const {
  switch (handleType) {
    case SQL_HANDLE_ENV: return environment_.get();
    case SQL_HANDLE_DBC: return connection_.get();
    default: return statement_.get();
  }
}

void KestDbConnection::ReportOdbcError(SQLSMALLINT handleType) noexcept {
  const SQLHANDLE handle = HandleOf(handleType);
  SQLCHAR state[6] = {};
  SQLCHAR message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  const SQLRETURN rc = handle == SQL_NULL_HANDLE
                           ? SQL_INVALID_HANDLE
                           : SQLGetDiagRec(handleType, handle, 1, state, &native, message,
                                           static_cast<SQLSMALLINT>(sizeof message), &length);
  // A message longer than the buffer arrives cut, with SQL_SUCCESS_WITH_INFO, which OdbcOk
  // accepts, so its beginning is still posted.
  if (!OdbcOk(rc) || message[0] == 0) {
    Log("database error");
    return;
  }
  Log(reinterpret_cast<const char*>(message));
}

void KestDbConnection::Log(std::string_view message) const noexcept {
  kestdb::PostDbLogMessage(window_, message);
}
