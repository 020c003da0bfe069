/*
 * Loads a shared library at construction, looks up one export and forwards calls to it until
 * destruction unloads the library.
 */
#include "net/KestcertLibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/SiteFolders.h"

KestcertLibrary::KestcertLibrary() {
  const std::filesystem::path library = platform::GetSiteFolders().program / "kestcert.so";
  handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlsym takes a null handle as the default search scope, so the lookup runs only after a
  // successful load.
  if (handle_ != nullptr) make_ = reinterpret_cast<MakeFunction>(::dlsym(handle_, "fnKestcert"));
}

KestcertLibrary::~KestcertLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

int KestcertLibrary::Make(const char* subject, const char* fileBase, int keyBits,
                          const char* password, int hashCode) const {
  return make_ != nullptr ? make_(subject, fileBase, keyBits, password, hashCode) : 1;
}
