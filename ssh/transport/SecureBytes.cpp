/*
 * Provides wiping, constant-time comparison and an owning byte block that wipes itself through
 * Reset, which the destructor and move assignment both use.
 */
#include "ssh/transport/SecureBytes.h"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace ssh {

void SecureWipe(void* p, size_t len) {
  if (p != nullptr && len != 0) OPENSSL_cleanse(p, len);
}

bool ConstantTimeEquals(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The extra zeroed byte is the NUL behind the data.
SecureBytes::SecureBytes(size_t len) : data_(new uint8_t[len + 1]()), size_(len) {}

SecureBytes::SecureBytes(const void* data, size_t len) : SecureBytes(len) {
  if (len != 0) std::memcpy(data_.get(), data, len);
}

SecureBytes::SecureBytes(const SecureBytes& other) : SecureBytes(other.data(), other.size()) {}

SecureBytes& SecureBytes::operator=(const SecureBytes& other) {
  // The copy is complete before the old bytes are touched, so a failed allocation leaves this
  // object unchanged.
  if (this != &other) *this = SecureBytes(other);
  return *this;
}

SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::move(other.data_);
    // The source's size must drop to 0 along with its block, or its spans would reach past empty_.
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SecureBytes::~SecureBytes() { Reset(); }

void SecureBytes::Reset() {
  if (data_) SecureWipe(data_.get(), size_ + 1);
  data_.reset();
  size_ = 0;
}

}  // namespace ssh
