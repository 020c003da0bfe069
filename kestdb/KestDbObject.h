#pragma once

#include <sql.h>

#include "kestdb/KestDbConnection.h"
#include "store/CKestDB.h"

// The plug-in's database object: one connection and its current statement.
class KestDbObject final : public CKestDB {
public:
  KestDbObject() = default;
  ~KestDbObject() override = default;
  KestDbObject(const KestDbObject&) = delete;
  KestDbObject& operator=(const KestDbObject&) = delete;

  void SetContext(void* context) override { context_ = context; }
  void SetLogWindow(DbLogWindow* window) override;
  void Release() override { delete this; }
  void SelfTest() override;

  [[nodiscard]] bool Connect(const char* dataSource, const char* user, const char* password) override;
  void Close() override;
  [[nodiscard]] bool IsOpen() const override { return connection_.connected(); }

  int ExecuteBlob(const char* sql, const void* data, int length) override;
  int Execute(const char* sql) override;
  KestDbRecordset OpenRecordset(const char* sql, int cursorType, bool scrollable) override;
  KestDbRecordset OpenQuery(const char* sql) override;
  KestDbRecordset QueryBlob(const char* sql, void* buffer, int length) override;

  bool MoveFirst() override;
  bool MoveNext() override;
  bool MoveLast() override;
  bool BindULong(int column, uint32_t* value) override;
  bool BindString(int column, char* buffer, int length) override;
  bool BindBinary(int column, unsigned char* buffer, int length) override;

  int ExecuteParams(const char* sql, const KestDbParam* params, int count) override;

private:
  // False (posted) without a connection.
  [[nodiscard]] bool RequireConnection() const;
  // A new statement with the cursor type, executing `sql`; false (posted, no statement) on failure.
  [[nodiscard]] bool RunQuery(const char* sql, int cursorType, bool scrollable);
  // Reads column 1 of the fetched row into the buffer, piece after piece.
  [[nodiscard]] bool ReadFirstColumn(unsigned char* buffer, int length);
  // Sends the data of every data-at-execution parameter the driver asks for.
  [[nodiscard]] SQLRETURN SendParamData(const KestDbParam* params, int count);
  [[nodiscard]] int RowCount();
  bool Fetch(SQLSMALLINT orientation, bool reportErrors);
  bool Bind(int column, SQLSMALLINT type, void* buffer, SQLLEN length);
  // Posts a failure that came as an exception.
  void ReportException() const noexcept;

  void* context_ = nullptr;  // set by the program, read by nothing
  KestDbConnection connection_;
};
