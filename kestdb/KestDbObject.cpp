/*
 * Runs SQL through one connection and its current statement, posting failures to the log window
 * and answering with counts, flags or recordset values. Execute, ExecuteParams and RunQuery each
 * begin with a new statement, which ends the previous result and its column bindings. A reader
 * therefore opens a recordset first, then binds columns, then moves; a move makes the driver write
 * into the bound buffers, which must live as long as that statement. Long binary values are sent
 * in pieces on the driver's request, and QueryBlob reads one back without binding.
 */
#include "kestdb/KestDbObject.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestdb/KestDbLog.h"
#include "text/Utf16Text.h"

static_assert(sizeof(SQLUINTEGER) == sizeof(uint32_t), "SQL_C_ULONG must bind 32 bits");
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide parameters are UTF-16");

namespace {

// Long values go to the driver in pieces of this size.
constexpr int kPutDataPiece = 32768;

// A null text becomes an empty statement, left to the driver to judge. The const is cast away
// because the ODBC prototypes take a plain pointer.
SQLCHAR* Sql(const char* sql) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql != nullptr ? sql : ""));
}

std::string_view TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool ValidCursorType(int cursorType) {
  return cursorType >= kDbCursorForwardOnly && cursorType <= kDbCursorStatic;
}

// Whether the caller's data pointer and length describe a buffer.
bool ValidBuffer(const void* data, int length) { return length >= 0 && (length == 0 || data != nullptr); }

// A token that names parameter `index` in SQLParamData's answers.
SQLPOINTER ParamToken(int index) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(index) + 1); }

}  // namespace

void KestDbObject::SetLogWindow(DbLogWindow* window) {
  connection_.SetLogWindow(window);
  kestdb::SetDefaultLogWindow(window);
}

bool KestDbObject::Connect(const char* dataSource, const char* user, const char* password) {
  try {
    return connection_.Connect(TextOrEmpty(dataSource), TextOrEmpty(user), TextOrEmpty(password));
  } catch (...) {
    ReportException();
    return false;
  }
}

void KestDbObject::Close() { connection_.Close(); }

bool KestDbObject::RequireConnection() const {
  if (connection_.connected()) return true;
  connection_.Log("Connection not opened");
  return false;
}

void KestDbObject::ReportException() const noexcept { connection_.Log("database error"); }

int KestDbObject::RowCount() {
  // Preset so that a call that sets no count, such as one without a statement, gives -1.
  SQLLEN rows = -1;
  SQLRowCount(connection_.statement(), &rows);
  return static_cast<int>(rows);
}

// Answers 0 without a connection, where ExecuteParams answers kDbFailed; IsOpen tells that case
// from a statement that touched no row.
int KestDbObject::Execute(const char* sql) {
  if (!RequireConnection()) return 0;
  if (!connection_.NewStatement()) return kDbFailed;
  const SQLHSTMT statement = connection_.statement();
  if (!OdbcOk(SQLPrepare(statement, Sql(sql), SQL_NTS))) {
    connection_.ReportOdbcError(SQL_HANDLE_STMT);
    return kDbFailed;
  }
  // A searched UPDATE or DELETE that touches no row answers "no data".
  const SQLRETURN rc = SQLExecute(statement);
  if (!OdbcOk(rc) && rc != SQL_NO_DATA) {
    connection_.ReportOdbcError(SQL_HANDLE_STMT);
    return kDbFailed;
  }
  return RowCount();
}

int KestDbObject::ExecuteBlob(const char* sql, const void* data, int length) {
  const KestDbParam blob{KestDbParam::Kind::LongBinary, data, length};
  return ExecuteParams(sql, &blob, 1);
}

int KestDbObject::ExecuteParams(const char* sql, const KestDbParam* params, int count) {
  if (!RequireConnection()) return kDbFailed;
  // A negative count must not reach the vectors below, where it would convert to a huge size.
  if (count < 0 || (count > 0 && params == nullptr)) {
    connection_.Log("invalid parameter");
    return kDbFailed;
  }
  try {
    if (!connection_.NewStatement()) return kDbFailed;
    const SQLHSTMT statement = connection_.statement();
    // The driver keeps pointers into both vectors until the statement has run, so they get their
    // full size here and must not grow in the loop. The bindings are not used after the return,
    // since each execution starts on a new statement.
    std::vector<std::u16string> texts(count);
    std::vector<SQLLEN> indicators(count);
    for (int i = 0; i < count; ++i) {
      const KestDbParam& param = params[i];
      if (!ValidBuffer(param.data, param.length)) {
        connection_.Log("invalid parameter");
        return kDbFailed;
      }
      // A kind without a case below keeps this value and ends as a failed binding.
      SQLRETURN rc = SQL_ERROR;
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      switch (param.kind) {
        case KestDbParam::Kind::Text: {
          const std::string_view utf8(static_cast<const char*>(param.data), param.length);
          if (!utf16::FromUtf8(utf8, texts[i])) {
            connection_.Log("invalid text parameter");
            return kDbFailed;
          }
          // ODBC counts the indicator in bytes but the column size in characters: a text of 3
          // UTF-16 units gives 6 and 3. An empty text still declares a column size of 1, as
          // drivers may refuse 0.
          indicators[i] = static_cast<SQLLEN>(texts[i].size() * sizeof(char16_t));
          rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                std::max<SQLULEN>(texts[i].size(), 1), 0, texts[i].data(), indicators[i],
                                &indicators[i]);
          break;
        }
        case KestDbParam::Kind::LongBinary:
          // Marks the value as sent during execution and announces its size: 65535 bytes are
          // encoded as -65635. The pointer argument then carries a token for SendParamData instead
          // of the data.
          indicators[i] = SQL_LEN_DATA_AT_EXEC(param.length);
          rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY,
                                std::max<SQLULEN>(param.length, 1), 0, ParamToken(i), 0, &indicators[i]);
          break;
      }
      if (!OdbcOk(rc)) {
        connection_.ReportOdbcError(SQL_HANDLE_STMT);
        return kDbFailed;
      }
    }
    SQLRETURN rc = SQLExecDirect(statement, Sql(sql), SQL_NTS);
    if (rc == SQL_NEED_DATA) rc = SendParamData(params, count);
    if (!OdbcOk(rc) && rc != SQL_NO_DATA) {
      connection_.ReportOdbcError(SQL_HANDLE_STMT);
      return kDbFailed;
    }
    return RowCount();
  } catch (...) {
    ReportException();
    return kDbFailed;
  }
}

// Answers the driver's requests until it has every value. SQLParamData names the next parameter by
// its token; the call after the last value runs the statement, and its result, SQL_NO_DATA
// included, goes back to ExecuteParams.
SQLRETURN KestDbObject::SendParamData(const KestDbParam* params, int count) {
  const SQLHSTMT statement = connection_.statement();
  SQLPOINTER token = nullptr;
  SQLRETURN rc = SQLParamData(statement, &token);
  while (rc == SQL_NEED_DATA) {
    // Undoes the 1 that ParamToken adds; a token outside the array ends the sending before params
    // is read.
    const intptr_t index = reinterpret_cast<intptr_t>(token) - 1;
    if (index < 0 || index >= count) return SQL_ERROR;
    const KestDbParam& param = params[index];
    const auto* bytes = static_cast<const unsigned char*>(param.data);
    static const unsigned char kNothing = 0;
    // An empty value is sent as one piece of 0 bytes, because the loop below makes no call for it.
    rc = param.length == 0 ? SQLPutData(statement, const_cast<unsigned char*>(&kNothing), 0) : SQL_SUCCESS;
    for (int offset = 0; offset < param.length && OdbcOk(rc); offset += kPutDataPiece) {
      // 65535 bytes go out as 32768 and then 32767.
      const int piece = std::min(kPutDataPiece, param.length - offset);
      rc = SQLPutData(statement, const_cast<unsigned char*>(bytes + offset), piece);
    }
    if (!OdbcOk(rc)) return rc;
    rc = SQLParamData(statement, &token);
  }
  return rc;
}

bool KestDbObject::RunQuery(const char* sql, int cursorType, bool scrollable) {
  if (!connection_.NewStatement()) return false;
  const SQLHSTMT statement = connection_.statement();
  const auto cursor = static_cast<SQLULEN>(cursorType);
  // A refused cursor attribute is posted but does not stop the query, which then runs with the
  // cursor the driver gives it.
  if (!OdbcOk(SQLSetStmtAttr(statement, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0)))
    connection_.ReportOdbcError(SQL_HANDLE_STMT);
  if (scrollable && !OdbcOk(SQLSetStmtAttr(statement, SQL_ATTR_CURSOR_SCROLLABLE,
                                           reinterpret_cast<SQLPOINTER>(SQL_SCROLLABLE), 0)))
    connection_.ReportOdbcError(SQL_HANDLE_STMT);
  const SQLRETURN rc = SQLExecDirect(statement, Sql(sql), SQL_NTS);
  if (!OdbcOk(rc) && rc != SQL_NO_DATA) {
    connection_.ReportOdbcError(SQL_HANDLE_STMT);
    connection_.DropStatement();
    return false;
  }
  return true;
}

KestDbRecordset KestDbObject::OpenRecordset(const char* sql, int cursorType, bool scrollable) {
  if (!RequireConnection()) return {};
  // Checked before RunQuery, so a refused type leaves the current statement and its bindings as
  // they were.
  if (!ValidCursorType(cursorType)) {
    connection_.Log("invalid cursor type");
    return {};
  }
  return KestDbRecordset{RunQuery(sql, cursorType, scrollable)};
}

KestDbRecordset KestDbObject::OpenQuery(const char* sql) { return OpenRecordset(sql, kDbCursorDynamic, false); }

// Fetches the first row and copies its first column into the caller's buffer. On success the
// statement stays on that row; no row, NULL, an error or a value that is too long drops it. The
// number of bytes read is not passed back.
KestDbRecordset KestDbObject::QueryBlob(const char* sql, void* buffer, int length) {
  if (!RequireConnection()) return {};
  if (!ValidBuffer(buffer, length)) {
    connection_.Log("invalid parameter");
    return {};
  }
  if (!RunQuery(sql, kDbCursorDynamic, false)) return {};
  const SQLRETURN rc = SQLFetch(connection_.statement());
  if (!OdbcOk(rc)) {
    if (rc != SQL_NO_DATA) connection_.ReportOdbcError(SQL_HANDLE_STMT);
    connection_.DropStatement();
    return {};
  }
  if (!ReadFirstColumn(static_cast<unsigned char*>(buffer), length)) {
    connection_.DropStatement();
    return {};
  }
  return KestDbRecordset{true};
}

// Needs at most two reads: the first offers the whole buffer, and a second with no space left
// finds out whether anything remains. With 10 bytes of space, a value of 10 ends at the first
// read; one of 15 reports 15, then 5 at offset 10, and is refused as too long.
bool KestDbObject::ReadFirstColumn(unsigned char* buffer, int length) {
  const SQLHSTMT statement = connection_.statement();
  int offset = 0;
  for (;;) {
    const SQLLEN space = length - offset;
    SQLLEN remaining = 0;
    const SQLRETURN rc = SQLGetData(statement, 1, SQL_C_BINARY, buffer + offset, space, &remaining);
    if (rc == SQL_NO_DATA) return true;  // the pieces so far were the whole value
    if (!OdbcOk(rc)) {
      connection_.ReportOdbcError(SQL_HANDLE_STMT);
      return false;
    }
    // Must come before the size test: SQL_NULL_DATA is negative and would pass there as a last
    // piece.
    if (remaining == SQL_NULL_DATA) {
      connection_.Log("Record contains no data");
      return false;
    }
    // SQL_NO_TOTAL means the driver does not know the size, so the loop reads on until SQL_NO_DATA
    // confirms the end.
    if (remaining != SQL_NO_TOTAL && remaining <= space) return true;  // the last piece
    if (space == 0) {
      connection_.Log("Record does not fit the buffer");
      return false;
    }
    offset += static_cast<int>(space);  // a cut piece fills the space it had
  }
}

bool KestDbObject::Fetch(SQLSMALLINT orientation, bool reportErrors) {
  const SQLHSTMT statement = connection_.statement();
  if (statement == SQL_NULL_HSTMT) return false;
  const SQLRETURN rc = SQLFetchScroll(statement, orientation, 0);
  if (rc == SQL_NO_DATA) return false;
  if (!OdbcOk(rc)) {
    if (reportErrors) connection_.ReportOdbcError(SQL_HANDLE_STMT);
    return false;
  }
  return true;
}

// First and last fail quietly, since a cursor may be unable to jump there; the caller cannot tell
// that from an empty result. MoveNext posts its errors.
bool KestDbObject::MoveFirst() { return Fetch(SQL_FETCH_FIRST, false); }
bool KestDbObject::MoveNext() { return Fetch(SQL_FETCH_NEXT, true); }
bool KestDbObject::MoveLast() { return Fetch(SQL_FETCH_LAST, false); }

// Answers true in each case, even without a statement or after a posted failure, so the result
// does not tell whether the column is bound.
bool KestDbObject::Bind(int column, SQLSMALLINT type, void* buffer, SQLLEN length) {
  const SQLHSTMT statement = connection_.statement();
  if (statement == SQL_NULL_HSTMT) return true;
  try {
    // The indicator sits in a deque, whose elements keep their address when later columns add
    // more.
    if (!OdbcOk(SQLBindCol(statement, static_cast<SQLUSMALLINT>(column), type, buffer, length,
                           connection_.NewIndicator())))
      connection_.ReportOdbcError(SQL_HANDLE_STMT);
  } catch (...) {
    ReportException();
  }
  return true;
}

bool KestDbObject::BindULong(int column, uint32_t* value) { return Bind(column, SQL_C_ULONG, value, 0); }

// The length includes the terminating null: a buffer of 10 takes 9 characters, and longer values
// are cut.
bool KestDbObject::BindString(int column, char* buffer, int length) {
  return Bind(column, SQL_C_CHAR, buffer, length);
}

bool KestDbObject::BindBinary(int column, unsigned char* buffer, int length) {
  return Bind(column, SQL_C_BINARY, buffer, length);
}
