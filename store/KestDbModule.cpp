/*
 * Opens the database plug-in, checks its exports and interface version, and makes database objects
 * through its factory. The handle and factory are kept only once every check has passed.
 */
#include "store/KestDbModule.h"

#include <dlfcn.h>

namespace {

std::string LoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

bool KestDbModule::Load(const std::filesystem::path& folder, std::string& error) {
  // The old plug-in goes first, so a failed Load leaves none loaded.
  Unload();
  const std::filesystem::path file = folder / kKestDbFileName;
  if (!file.is_absolute()) {
    error = "not an absolute path: " + file.string();
    return false;
  }
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = LoaderError();
    return false;
  }
  auto version = reinterpret_cast<KestDbVersionFunction>(::dlsym(handle, kKestDbVersionExport));
  auto factory = reinterpret_cast<KestDbFactory>(::dlsym(handle, kKestDbFactoryExport));
  if (version == nullptr || factory == nullptr) {
    error = file.string() + ": " + LoaderError();
    ::dlclose(handle);
    return false;
  }
  // The version is checked before the factory is ever called, as another version's objects could
  // be laid out differently.
  if (const int32_t found = version(); found != kKestDbInterfaceVersion) {
    error = file.string() + ": interface version " + std::to_string(found) + ", expected " +
            std::to_string(kKestDbInterfaceVersion);
    ::dlclose(handle);
    return false;
  }
  handle_ = handle;
  factory_ = factory;
  return true;
}

KestDbPtr KestDbModule::CreateObject() const {
  if (factory_ == nullptr) return nullptr;
  return KestDbPtr(factory_());
}

void KestDbModule::Unload() {
  // Cleared with the handle, because it points into the library being closed.
  factory_ = nullptr;
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}
