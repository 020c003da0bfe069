// The plug-in's exports: the factory of database objects and the interface version.

#include <new>

#include "kestdb/KestDbObject.h"
#include "store/CKestDB.h"

#define KESTDB_EXPORT __attribute__((visibility("default")))

extern "C" {

// Read by nothing; kept for programs that look for it.
KESTDB_EXPORT int32_t nKestDB = 0;

KESTDB_EXPORT int32_t KestDbInterfaceVersion() { return kKestDbInterfaceVersion; }

KESTDB_EXPORT CKestDB* CreateDBObject() {
  auto* db = new (std::nothrow) KestDbObject();
  if (db != nullptr) db->SetContext(nullptr);
  return db;
}

}  // extern "C"
