// A database plug-in built for another interface version: the program must refuse it.

#include <new>

#include "store/CKestDB.h"

extern "C" {

__attribute__((visibility("default"))) int32_t KestDbInterfaceVersion() { return kKestDbInterfaceVersion + 1; }

__attribute__((visibility("default"))) CKestDB* CreateDBObject() { return nullptr; }

}  // extern "C"
