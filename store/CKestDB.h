#pragma once

// The interface between the program and the database plug-in kestdb.so: the database object
// `CKestDB` that the plug-in's factory `CreateDBObject` hands out, and what travels with it.
// Header only: the program calls the plug-in through the object's virtual operations, so it
// links nothing of the plug-in, and the plug-in links nothing of the program.

#include <cstdint>
#include <memory>

// Message number of a database log line (`CLogMsgDB`); its wParam is -1.
inline constexpr unsigned WM_DB_LOG = 1301;

// Version of this interface. The plug-in exports it; the program refuses a plug-in whose version
// differs. Raise it with every change of the operations below or of the types they take.
inline constexpr int32_t kKestDbInterfaceVersion = 1;

// Exported names of the plug-in.
inline constexpr const char* kKestDbFileName = "kestdb.so";
inline constexpr const char* kKestDbFactoryExport = "CreateDBObject";
inline constexpr const char* kKestDbVersionExport = "KestDbInterfaceVersion";

class CKestDB;
extern "C" {
using KestDbFactory = CKestDB* (*)();
using KestDbVersionFunction = int32_t (*)();
}

// Where the plug-in posts its error texts: the program's log window. Each text is the byte 1
// followed by the message. Called on the thread that uses the database object.
class DbLogWindow {
public:
  virtual void PostDbLog(unsigned message, long wParam, const char* text) noexcept = 0;

protected:
  ~DbLogWindow() = default;
};

// What a query operation returns: whether it opened a result. The rows are read through the
// object's moves and binds, which act on the current statement.
struct KestDbRecordset {
  bool open = false;
  [[nodiscard]] bool Empty() const { return !open; }
};

// One bound input parameter of `CKestDB::ExecuteParams`.
struct KestDbParam {
  enum class Kind : int32_t {
    Text = 0,        // UTF-8 text (`length` bytes), stored as text of the database's character set
    LongBinary = 1,  // `length` bytes, sent at execution time
  };
  Kind kind = Kind::Text;
  const void* data = nullptr;
  int32_t length = 0;
};

// Cursor types of `CKestDB::OpenRecordset`.
inline constexpr int kDbCursorForwardOnly = 0;
inline constexpr int kDbCursorKeyset = 1;
inline constexpr int kDbCursorDynamic = 2;
inline constexpr int kDbCursorStatic = 3;

// Result of a failed statement.
inline constexpr int kDbFailed = -2;

// One ODBC connection with one current statement. Not for two threads at once: the program
// serialises all use of an object. Texts are NUL-terminated UTF-8. Made only by the plug-in's
// `CreateDBObject`, ended only with `Release`.
class CKestDB {
public:
  virtual void SetContext(void* context) = 0;
  // Also becomes the plug-in's window for objects without one. Null: no window.
  virtual void SetLogWindow(DbLogWindow* window) = 0;
  // Closes the connection and deletes the object.
  virtual void Release() = 0;
  // Diagnostic run against the data source named by the environment (KESTDB_SELFTEST_DSN, _USER,
  // _PASSWORD): lists the ids of SITEDATA and adds one row.
  virtual void SelfTest() = 0;

  // Null user or password count as empty. False (the driver's message posted) when refused.
  [[nodiscard]] virtual bool Connect(const char* dataSource, const char* user, const char* password) = 0;
  virtual void Close() = 0;
  [[nodiscard]] virtual bool IsOpen() const = 0;

  // Runs `sql` with one long-binary parameter of `length` bytes; rows affected or kDbFailed.
  virtual int ExecuteBlob(const char* sql, const void* data, int length) = 0;
  // Runs `sql` without parameters; rows affected, 0 without a connection, kDbFailed on failure.
  virtual int Execute(const char* sql) = 0;
  virtual KestDbRecordset OpenRecordset(const char* sql, int cursorType, bool scrollable) = 0;
  // A dynamic, not scrollable cursor.
  virtual KestDbRecordset OpenQuery(const char* sql) = 0;
  // Runs the query, fetches its first row and reads its first column into `buffer`. Empty (and
  // the failure posted) when the value is NULL, does not fit `length` bytes, or the query failed.
  virtual KestDbRecordset QueryBlob(const char* sql, void* buffer, int length) = 0;

  // Moves of the current statement: true when a row was fetched.
  virtual bool MoveFirst() = 0;
  virtual bool MoveNext() = 0;
  virtual bool MoveLast() = 0;
  // Each fetch stores the column (from 1) of the row in the variable, which must stay valid
  // while rows are fetched.
  virtual bool BindULong(int column, uint32_t* value) = 0;
  virtual bool BindString(int column, char* buffer, int length) = 0;
  virtual bool BindBinary(int column, unsigned char* buffer, int length) = 0;

  // Runs `sql` with `count` bound input parameters, in the order of the "?" marks; rows
  // affected or kDbFailed.
  virtual int ExecuteParams(const char* sql, const KestDbParam* params, int count) = 0;

protected:
  virtual ~CKestDB() = default;
};

// Owner of a database object.
struct KestDbRelease {
  void operator()(CKestDB* db) const noexcept {
    if (db != nullptr) db->Release();
  }
};
using KestDbPtr = std::unique_ptr<CKestDB, KestDbRelease>;
