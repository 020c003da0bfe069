#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

// The three AES-128 keys of the secret configuration values: random per installation, kept in one
// private file of the data folder that every process of the site reads.
struct ValueKeys {
  static constexpr size_t kKeySize = 16;
  std::array<uint8_t, kKeySize> value{};   // ordinary secret values
  std::array<uint8_t, kKeySize> stage1{};  // first stage of the two-stage values
  std::array<uint8_t, kKeySize> stage2{};  // second stage

  ValueKeys() = default;
  ValueKeys(const ValueKeys&) = default;
  ValueKeys& operator=(const ValueKeys&) = default;
  ~ValueKeys();
};

// Name of the key file in the data folder.
inline constexpr const char* kValueKeyFileName = "value.keys";

// Reads the key file; when it does not exist, creates it (mode 0600) with fresh random keys. An
// existing file is never replaced, also when another process creates it at the same moment.
// Returns 0, or the errno of the failure (EINVAL for a file of the wrong size).
[[nodiscard]] int LoadOrCreateValueKeys(const std::filesystem::path& file, ValueKeys& keys);
