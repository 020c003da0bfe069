#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ssh {

// One row of an algorithm table of the SSH settings: letter 'A' + row stands for it in a code
// text. `names` is what it adds to the name-list (empty: nothing).
struct AlgorithmCodeRow {
  const char* displayName;
  const char* names;
  // What the row needs of the host keys: 0 nothing, -1 any ECDSA key, else the curve NID of the
  // ECDSA key.
  int needsEcdsa;
};

std::span<const AlgorithmCodeRow> KexCodeTable();
std::span<const AlgorithmCodeRow> HostKeyCodeTable();
std::span<const AlgorithmCodeRow> CipherCodeTable();
std::span<const AlgorithmCodeRow> MacCodeTable();

// Expand a code text into its name-list, letters in order, names joined by ","; letters outside
// the table add nothing. An empty result leaves the defaults in force.
// `ecdsaNid` is the curve of the server's ECDSA host key (0: none).
[[nodiscard]] std::string KexCodesToList(std::string_view codes, int ecdsaNid);
[[nodiscard]] std::string HostKeyCodesToList(std::string_view codes, int ecdsaNid);
// Stops before a letter once the list is longer than 512 characters.
[[nodiscard]] std::string CipherCodesToList(std::string_view codes);
[[nodiscard]] std::string MacCodesToList(std::string_view codes);

}  // namespace ssh
