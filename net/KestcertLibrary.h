#pragma once

// kestcert.so, loaded from the program folder by its absolute path for as long as the object
// lives.
class KestcertLibrary {
public:
  KestcertLibrary();
  ~KestcertLibrary();
  KestcertLibrary(const KestcertLibrary&) = delete;
  KestcertLibrary& operator=(const KestcertLibrary&) = delete;

  // True when the library and its export were found.
  [[nodiscard]] bool Loaded() const { return make_ != nullptr; }
  // fnKestcert (see net/kestcert/kestcert.h); non-zero when not loaded.
  [[nodiscard]] int Make(const char* subject, const char* fileBase, int keyBits,
                         const char* password, int hashCode) const;

private:
  using MakeFunction = int (*)(const char*, const char*, int, const char*, int);

  void* handle_ = nullptr;
  MakeFunction make_ = nullptr;
};
