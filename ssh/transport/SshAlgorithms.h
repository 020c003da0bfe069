#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "ssh/transport/cryptoMAC.h"
#include "ssh/transport/cryptoSSH2.h"

namespace ssh {

// The cipher names the transport knows, in table order, with their classes.
struct CipherInfo {
  const char* name;
  // Never chosen in FIPS mode: the CBC ciphers and ChaCha20-Poly1305.
  bool fipsExcluded;
  std::unique_ptr<cryptoSSH2> (*make)();
};

struct MacInfo {
  const char* name;
  std::unique_ptr<cryptoMAC> (*make)();
};

std::span<const CipherInfo> CipherTable();
std::span<const MacInfo> MacTable();

// The row of the name (exact comparison); nullptr when unknown.
const CipherInfo* FindCipher(std::string_view name);
const MacInfo* FindMac(std::string_view name);

// A new, unkeyed cipher of the name; nullptr when the name is unknown or its library cipher is
// not available.
std::unique_ptr<cryptoSSH2> CreateCipher(std::string_view name);
// A new, unkeyed MAC of the name; "none" and the empty name (the MAC beside an AEAD cipher) give
// the base "none" MAC; nullptr when the name is unknown.
std::unique_ptr<cryptoMAC> CreateMac(std::string_view name);

}  // namespace ssh
