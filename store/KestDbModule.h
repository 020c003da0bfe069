#pragma once

#include <filesystem>
#include <string>

#include "store/CKestDB.h"

// The loaded database plug-in: kestdb.so, opened by its absolute path and accepted only when it
// speaks this program's interface version.
class KestDbModule {
public:
  KestDbModule() = default;
  ~KestDbModule() { Unload(); }
  KestDbModule(const KestDbModule&) = delete;
  KestDbModule& operator=(const KestDbModule&) = delete;

  // Loads the plug-in from `folder` (absolute). False, with the reason in `error`, when the file
  // cannot be loaded, lacks an export or has another interface version.
  [[nodiscard]] bool Load(const std::filesystem::path& folder, std::string& error);
  [[nodiscard]] bool Loaded() const { return handle_ != nullptr; }
  // A new, unconnected database object; null when not loaded or when the plug-in made none.
  [[nodiscard]] KestDbPtr CreateObject() const;
  // Every object of the plug-in must be released before.
  void Unload();

private:
  void* handle_ = nullptr;
  KestDbFactory factory_ = nullptr;
};
