/*
 * Tries the object's own calls against the database named by environment variables: it connects,
 * prints the IDs of SITEDATA and inserts a row, so it changes that database.
 */
#include "kestdb/KestDbObject.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The id and value of the row the self test adds.
constexpr int kSelfTestRowBytes = 65535;

const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

void KestDbObject::SelfTest() {
  const char* dataSource = Setting("KESTDB_SELFTEST_DSN");
  if (*dataSource == '\0') {
    connection_.Log("Self test: no data source (KESTDB_SELFTEST_DSN)");
    return;
  }
  if (!Connect(dataSource, Setting("KESTDB_SELFTEST_USER"), Setting("KESTDB_SELFTEST_PASSWORD"))) return;
  uint32_t id = 0;
  OpenQuery("SELECT ID from SITEDATA");
  BindULong(1, &id);
  for (bool row = MoveFirst(); row; row = MoveNext()) std::printf("%u\n", id);
  std::fflush(stdout);
  try {
    const std::vector<unsigned char> value(kSelfTestRowBytes, ';');
    // The size exceeds one piece, so SendParamData has to split it. The new statement also ends
    // the binding to id.
    ExecuteBlob("INSERT INTO SITEDATA VALUES (100,?)", value.data(), kSelfTestRowBytes);
  } catch (...) {
    ReportException();
  }
  Close();
}
