#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "store/CKestDB.h"
#include "store/CLogMsgDB.h"
#include "store/KestDbModule.h"

// The store's binding to the user database: the loaded plug-in, its one connected object and the
// lock that serialises every statement. No other store lock is taken while `lock` is held.
class UserDatabase {
public:
  std::mutex lock;
  DbLogSinkWindow window;         // the plug-in's log window; outlives the plug-in
  KestDbModule module;            // guarded by lock
  KestDbPtr db;                   // guarded by lock; exists only while connected
  uint32_t boundId = 0;           // guarded by lock; the column the id listing binds
  std::atomic<bool> perDomainTable{false};
  std::string connectError;  // guarded by lock; why the last connection failed
};
