/*
 * Turns the letter codes of the SSH settings into comma-separated SSH name-lists. Four constant
 * tables hold the rows, and a letter's distance from 'A' is the row index, so row order is part of
 * the meaning of a code text. The public functions pass their table to Expand, which drops rows
 * without names and rows that RowAvailable refuses for the server's ECDSA key. The same tables are
 * handed out as spans over static data.
 */
#include "ssh/transport/AlgorithmCodes.h"

#include <openssl/obj_mac.h>

namespace ssh {
namespace {

// Negative, so it cannot equal the NID of a real curve.
constexpr int kAnyEcdsa = -1;
constexpr size_t kCipherListStop = 512;

// Add new rows at the end: inserting one shifts the letters of the rows after it. 'H' is
// Curve25519 only because seven rows stand before it.
constexpr AlgorithmCodeRow kKexRows[] = {
    {"DH group 1", "", 0},
    {"DH group 14 ", "diffie-hellman-group14-sha1", 0},
    {"DH group 1 exchange", "diffie-hellman-group-exchange-sha1", 0},
    {"DH group 256 exchange", "diffie-hellman-group-exchange-sha256", 0},
    {"ECDH sha2 nistp256", "ecdh-sha2-nistp256", kAnyEcdsa},
    {"ECDH sha2 nistp384", "ecdh-sha2-nistp384", kAnyEcdsa},
    {"ECDH sha2 nistp521", "ecdh-sha2-nistp521", kAnyEcdsa},
    {"Curve25519", "curve25519-sha256,curve25519-sha256@libssh.org", 0},
    {"DH group 14 256 exchange", "diffie-hellman-group14-sha256", 0},
    {"DH group 16 512 exchange", "diffie-hellman-group16-sha512", 0},
    {"DH group 18 512 exchange", "diffie-hellman-group18-sha512", 0},
};

// The ECDSA rows need their exact curve here, unlike the key exchange rows. With a P-256 host key,
// "EFG" expands to "ecdsa-sha2-nistp256" alone.
constexpr AlgorithmCodeRow kHostKeyRows[] = {
    {"rsa", "ssh-rsa", 0},
    {"dsa", "ssh-dss", 0},
    {"rsa-sha2-256", "rsa-sha2-256", 0},
    {"rsa-sha2-512", "rsa-sha2-512", 0},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", NID_X9_62_prime256v1},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", NID_secp384r1},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", NID_secp521r1},
};

constexpr AlgorithmCodeRow kCipherRows[] = {
    {"Any", "", 0},
    {"DES", "3des-cbc", 0},
    {"3DES", "3des-cbc", 0},
    {"AES",
     "aes128-cbc,aes192-cbc,aes256-cbc,rijndael128-cbc,rijndael192-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se",
     0},
    {"Blowfish", "blowfish-cbc", 0},
    {"AES128", "aes128-cbc,rijndael128-cbc", 0},
    {"AES192", "aes192-cbc,rijndael192-cbc", 0},
    {"AES256", "aes256-cbc,rijndael256-cbc,rijndael-cbc@lysator.liu.se", 0},
    {"CAST", "cast128-cbc", 0},
    {"AES-CTR", "aes128-ctr,aes192-ctr,aes256-ctr", 0},
    {"AES128-CTR", "aes128-ctr", 0},
    {"AES192-CTR", "aes192-ctr", 0},
    {"AES256-CTR", "aes256-ctr", 0},
    {"CHACHA20", "chacha20-poly1305@openssh.com", 0},
    {"AES128-GCM", "aes128-gcm@openssh.com", 0},
    {"AES256-GCM", "aes256-gcm@openssh.com", 0},
};

constexpr AlgorithmCodeRow kMacRows[] = {
    {"md5", "", 0},
    {"sha1", "hmac-sha1", 0},
    {"sha256", "hmac-sha2-256", 0},
    {"sha384", "hmac-sha2-384", 0},
    {"sha512", "hmac-sha2-512", 0},
    {"sha256-etm", "hmac-sha2-256-etm@openssh.com", 0},
    {"sha512-etm", "hmac-sha2-512-etm@openssh.com", 0},
};

bool RowAvailable(const AlgorithmCodeRow& row, int ecdsaNid) {
  if (row.needsEcdsa == 0) return true;
  if (row.needsEcdsa == kAnyEcdsa) return ecdsaNid != 0;
  return row.needsEcdsa == ecdsaNid;
}

// Names are not deduplicated: cipher codes "DF" list aes128-cbc twice. With the default
// `stopAbove` the length test never ends the loop.
std::string Expand(std::string_view codes, std::span<const AlgorithmCodeRow> table, int ecdsaNid,
                   size_t stopAbove = std::string::npos) {
  std::string list;
  for (const char letter : codes) {
    // Tested before a row is added, so the list can pass the limit by one whole row, but a row is
    // never cut.
    if (list.size() > stopAbove) break;
    // The lower bound comes first because a negative difference would turn into a huge index when
    // cast.
    if (letter < 'A' || static_cast<size_t>(letter - 'A') >= table.size()) continue;
    const AlgorithmCodeRow& row = table[static_cast<size_t>(letter - 'A')];
    // Skipping a row without names avoids a stray comma: MAC codes "BAC" give
    // "hmac-sha1,hmac-sha2-256".
    if (row.names[0] == '\0' || !RowAvailable(row, ecdsaNid)) continue;
    list += row.names;
    list += ',';
  }
  if (!list.empty()) list.pop_back();
  return list;
}

}  // namespace

std::span<const AlgorithmCodeRow> KexCodeTable() { return kKexRows; }
std::span<const AlgorithmCodeRow> HostKeyCodeTable() { return kHostKeyRows; }
std::span<const AlgorithmCodeRow> CipherCodeTable() { return kCipherRows; }
std::span<const AlgorithmCodeRow> MacCodeTable() { return kMacRows; }

std::string KexCodesToList(std::string_view codes, int ecdsaNid) { return Expand(codes, kKexRows, ecdsaNid); }

std::string HostKeyCodesToList(std::string_view codes, int ecdsaNid) {
  return Expand(codes, kHostKeyRows, ecdsaNid);
}

std::string CipherCodesToList(std::string_view codes) { return Expand(codes, kCipherRows, 0, kCipherListStop); }

std::string MacCodesToList(std::string_view codes) { return Expand(codes, kMacRows, 0); }

}  // namespace ssh
