#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace ssh {

// Overwrites `len` bytes at `p` with zeros in a way the compiler cannot drop.
void SecureWipe(void* p, size_t len);

// True when the two byte ranges are equal; the time taken depends only on their lengths.
[[nodiscard]] bool ConstantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b);

// An owned byte block that is wiped before its memory is freed. A NUL byte always follows the
// bytes (not counted in size()), so text read off the wire can be used as a C string.
class SecureBytes {
public:
  SecureBytes() = default;
  // `len` zero bytes.
  explicit SecureBytes(size_t len);
  SecureBytes(const void* data, size_t len);
  SecureBytes(const SecureBytes& other);
  SecureBytes& operator=(const SecureBytes& other);
  SecureBytes(SecureBytes&& other) noexcept;
  SecureBytes& operator=(SecureBytes&& other) noexcept;
  ~SecureBytes();

  uint8_t* data() { return data_ ? data_.get() : empty_; }
  const uint8_t* data() const { return data_ ? data_.get() : empty_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* c_str() const { return reinterpret_cast<const char*>(data()); }
  std::string_view view() const { return {c_str(), size_}; }
  std::span<const uint8_t> span() const { return {data(), size_}; }
  uint8_t& operator[](size_t i) { return data()[i]; }
  uint8_t operator[](size_t i) const { return data()[i]; }

  // Wipes and releases the bytes.
  void Reset();

private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  uint8_t empty_[1] = {0};
};

}  // namespace ssh
