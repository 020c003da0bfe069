#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// AES-128 (FIPS-197) in ECB mode: every 16-byte block is enciphered on its own.
// The key is wiped when the object is re-keyed or destroyed.
class CRijndael {
public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kKeySize = 16;

  CRijndael() = default;
  ~CRijndael();
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;

  void MakeKey(std::span<const uint8_t, kKeySize> key);
  bool HasKey() const { return keyed_; }

  // `in` must be a whole number of blocks; `out` receives as many bytes. False without a key,
  // for a partial block, or when the cipher library fails.
  [[nodiscard]] bool Encrypt(std::string_view in, std::string& out) const;
  [[nodiscard]] bool Decrypt(std::string_view in, std::string& out) const;

private:
  [[nodiscard]] bool Run(std::string_view in, std::string& out, bool encrypt) const;

  std::array<uint8_t, kKeySize> key_{};
  bool keyed_ = false;
};
