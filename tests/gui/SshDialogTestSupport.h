#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ssh/transport/CSSHKeyPair.h"
#include "tests/support/ChildProcess.h"

// OpenSSH's ssh-keygen as the reference for the SSH key dialogs.
namespace ssh_dialog_test {

// The bytes of "00:AB:..." or "00:ab:..." texts.
inline std::vector<uint8_t> HexPairs(const std::string& text) {
  std::vector<uint8_t> bytes;
  std::istringstream in(text);
  std::string pair;
  while (std::getline(in, pair, ':'))
    bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// Base64 without "=" padding, as ssh-keygen prints SHA256 fingerprints.
inline std::vector<uint8_t> UnpaddedBase64(std::string text) {
  while (text.size() % 4 != 0) text += '=';
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  const int len = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
  if (len < 0) return {};
  const size_t padding = static_cast<size_t>(std::count(text.end() - 2, text.end(), '='));
  bytes.resize(static_cast<size_t>(len) - padding);
  return bytes;
}

// `ssh-keygen -y`: the public key line of an encrypted private key file.
inline std::string KeygenPublicLine(const std::filesystem::path& file,
                                    const std::string& passPhrase) {
  const kest::test::ProgramRun run =
      kest::test::RunProgram({"ssh-keygen", "-y", "-P", passPhrase, "-f", file.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// `ssh-keygen -l -E <digest>` of public key text: "bits digest:fingerprint comment (TYPE)".
inline std::string KeygenList(const std::string& publicKey, const std::string& digest = "sha256") {
  const kest::test::ProgramRun run = kest::test::RunProgram(
      {"ssh-keygen", "-l", "-E", digest, "-f", "-"}, std::chrono::seconds(60), publicKey);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// The bytes of the fingerprint `ssh-keygen -l -E <digest>` shows for the key of a private key file.
inline std::vector<uint8_t> KeygenFingerprint(const std::filesystem::path& file,
                                              const std::string& passPhrase,
                                              const std::string& digest) {
  std::istringstream fields(KeygenList(KeygenPublicLine(file, passPhrase), digest));
  std::string bits;
  std::string fingerprint;
  fields >> bits >> fingerprint;
  const size_t colon = fingerprint.find(':');
  if (colon == std::string::npos) return {};
  const std::string value = fingerprint.substr(colon + 1);
  return digest == "md5" ? HexPairs(value) : UnpaddedBase64(value);
}

// The "type base64" start of an OpenSSH public key line (the comment dropped).
inline std::string KeyAndType(const std::string& line) {
  std::istringstream fields(line);
  std::string type;
  std::string key;
  fields >> type >> key;
  return type + " " + key;
}

// Makes a key of `type` and saves it encrypted with `passPhrase`.
inline void SaveKey(int type, int bits, const std::filesystem::path& file,
                    const std::string& passPhrase) {
  ssh::CSSHKeyPair keys;
  ASSERT_EQ(keys.GenerateKey(type, bits), 0);
  ASSERT_EQ(keys.SavePrivateKey(type, file, passPhrase), 0);
}

}  // namespace ssh_dialog_test
