#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The SSH host key files of a domain's key paths ("DJ": the RSA key, with ".dsa" and ".ecdsa" the
// DSA and ECDSA keys) under a new pass phrase. Every file that loads with `oldPassPhrase` is
// written encrypted with `newPassPhrase` to a temporary file (0600) beside it; once all are
// written, each replaces its file. False when one could not be written (nothing is replaced
// then), with the reason in `error`.
[[nodiscard]] bool ReencryptHostKeys(const std::vector<std::filesystem::path>& bases,
                                     std::string_view oldPassPhrase, std::string_view newPassPhrase,
                                     std::string& error);
