/*
 * Loads a host key, turns its public half into text in the chosen format and writes that to a
 * file. The file is chosen first, so cancelling leaves the key unread.
 */
#include "gui/model/CDlgCertExport.h"

#include <optional>

#include "gui/model/DialogPrompter.h"
#include "gui/model/SshHostKeyFile.h"
#include "platform/AtomicFile.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/SshResult.h"

namespace {

// Others may read the file, since a public key is no secret.
constexpr mode_t kPublicFileMode = 0644;

}  // namespace

bool CDlgCertExport::OnExport(DialogPrompter& prompter) const {
  const std::optional<std::string> file = prompter.ChooseSaveFile("All Files (*)");
  if (!file) return false;
  ssh::CSSHKeyPair keys;
  // A key type of -1 fails before the key file is loaded.
  if (keyType < 0 || LoadHostKeyFile(keys, keyFile, passPhrase) != ssh::kSshOk) {
    prompter.Message("Could not load server key");
    return false;
  }
  std::string text;
  const int converted = format == kRfc4716 ? keys.GetSSH2PublicKey(keyType, text)
                                           : keys.GetPublicKeyLine(keyType, text);
  if (converted != ssh::kSshOk) {
    prompter.Message("Error converting key (" + std::to_string(converted) + ")...");
    return true;
  }
  if (const int error = platform::WriteFileAtomically(*file, text, kPublicFileMode); error != 0) {
    prompter.Message("Error - " + std::to_string(error));
    return false;
  }
  prompter.Message("Public key exported...");
  return true;
}
