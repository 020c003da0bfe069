#pragma once

#include <string>

class DialogPrompter;

// The export of a host key's public key ("Export server key") into a file chosen by the user, as
// an OpenSSH line (format 0) or an RFC 4716 block (format 1).
class CDlgCertExport {
public:
  static constexpr int kOpenSsh = 0;
  static constexpr int kRfc4716 = 1;

  // "Export": true when the dialog ends (exported, or the key could not be converted); false
  // keeps it open (no file chosen, the key did not load, the file could not be written).
  [[nodiscard]] bool OnExport(DialogPrompter& prompter) const;

  std::string keyFile;
  std::string passPhrase;
  int keyType = -1;  // the key pair's type; -1 when no key is in use
  int format = kOpenSsh;
};
