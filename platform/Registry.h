#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class RegistryData;

// The machine-wide key "SoftWare\Pendrel\Server" of the site: the text file "registry" in the data
// folder (mode 0600). Every call reads the file again, since other processes signal through it;
// every change is one locked step (the lock file "registry.lock" in the runtime folder) that reads
// the file, changes it and writes it atomically. A key is a path of names joined by "\" below
// the root ("Global"); "" is the root key itself. Key and value names ignore ASCII case.
// Changes return 0 or an errno value (EINVAL for a bad key path, ENOENT when what is to be deleted
// is missing, EWOULDBLOCK when the lock stayed busy for kLockTimeout).
class Registry {
 public:
  static constexpr std::chrono::milliseconds kLockTimeout{10000};

  // The registry of the site folders (GetSiteFolders, resolved now).
  Registry();
  Registry(std::filesystem::path file, std::filesystem::path lockFile);

  // Nothing when the key or the value is missing, the value is not of that type, or the file
  // cannot be read.
  [[nodiscard]] std::optional<uint32_t> ReadDword(std::string_view key,
                                                  std::string_view name) const;
  [[nodiscard]] std::optional<std::string> ReadString(std::string_view key,
                                                      std::string_view name) const;
  [[nodiscard]] bool KeyExists(std::string_view key) const;
  // As ReadDword, but a file that exists and cannot be read is an error: 0 (a missing file or
  // value gives nothing) or the errno of the failure.
  [[nodiscard]] int ReadDwordChecked(std::string_view key, std::string_view name,
                                     std::optional<uint32_t>& value) const;

  // Create the key when missing and set the value (replacing a value of the other type).
  [[nodiscard]] int WriteDword(std::string_view key, std::string_view name, uint32_t value);
  [[nodiscard]] int WriteString(std::string_view key, std::string_view name,
                                std::string_view value);
  [[nodiscard]] int DeleteValue(std::string_view key, std::string_view name);
  // Removes the key with every key below it; "" empties the whole registry.
  [[nodiscard]] int DeleteKey(std::string_view key);

  // Sets a DWORD and gives its value before (0 when it was missing or not a DWORD) in one locked
  // step, so of several processes clearing a signal exactly one sees it set.
  [[nodiscard]] int ExchangeDword(std::string_view key, std::string_view name, uint32_t value,
                                  uint32_t& previous);

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Change {
    int error = 0;
    bool changed = false;
  };

  RegistryData Load() const;
  template <typename Edit>
  int Update(std::string_view key, Edit edit);

  std::filesystem::path file_;
  std::filesystem::path lockFile_;
};

}  // namespace platform
