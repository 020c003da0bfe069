#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ssh/transport/CSSHBuffer.h"
#include "ssh/transport/SecureBytes.h"

namespace ssh {

// One SSH public-key algorithm: writes and reads the public key blob, makes and checks SSH
// signature blobs. Objects made with a key share it (the key stays the caller's); empty objects
// get their key from SetPublicBlob. No locks: one thread at a time.
class cryptoKEX {
public:
  virtual ~cryptoKEX() = default;
  cryptoKEX(const cryptoKEX&) = delete;
  cryptoKEX& operator=(const cryptoKEX&) = delete;

  // 1 when the signature blob is valid for the data, 0 when it is not, -1 when the blob is
  // malformed, names another algorithm or the check cannot be made. Accept only 1.
  [[nodiscard]] virtual int Verify(std::span<const uint8_t> signature, std::span<const uint8_t> data);
  // RSA classes: an "ssh-rsa" (SHA-1) check, 1 valid, -1 otherwise; other classes: 0.
  [[nodiscard]] virtual int VerifySHA1(std::span<const uint8_t> signature, std::span<const uint8_t> data);
  // 0 with the signature blob in `blob`; -1 on failure (`blob` left empty).
  [[nodiscard]] virtual int Sign(std::vector<uint8_t>& blob, std::span<const uint8_t> data);
  // The object's own buffer, emptied and filled with the public key blob; valid until the next
  // call or the object's destruction.
  virtual CSSHBuffer& GetPublicBlob();
  // 1 when a public key blob was read from the buffer's unread bytes, 0 when refused.
  [[nodiscard]] virtual int SetPublicBlob(CSSHBuffer& blob);
  // 1 when both objects hold the same public key, else 0.
  [[nodiscard]] virtual int IsEqual(const cryptoKEX& other) const;
  // False for a key too small to be trusted for a login.
  [[nodiscard]] virtual bool StrongEnough() const { return true; }
  virtual const char* GetName() const { return m_name; }

protected:
  explicit cryptoKEX(const char* name = "");

  // Reads an SSH signature blob: string `name`, then the signature string, nothing after it.
  [[nodiscard]] static bool ReadSignatureBlob(std::span<const uint8_t> blob, std::string_view name,
                                              SecureBytes& signature);
  // string `name`, string `signature`.
  static void MakeSignatureBlob(std::vector<uint8_t>& blob, std::string_view name,
                                std::span<const uint8_t> signature);

  CSSHBuffer m_publicBlob;
  const char* m_name;
};

}  // namespace ssh
