/*
 * Generates an SSH key pair from the dialog's boxes and writes both halves to files. PrepareCreate
 * turns the boxes into a Job, CreateKeyPair works from that Job alone, and FinishCreate reports
 * the result code. Because the middle step touches no dialog member, it can run on another thread
 * while the GUI thread keeps the boxes.
 */
#include "gui/model/CDlgGenCerts.h"

#include <cstdint>
#include <filesystem>

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "platform/AtomicFile.h"
#include "ssh/transport/AnsiText.h"
#include "ssh/transport/Base64Encode.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/ErrorTextLookup.h"
#include "ssh/transport/SshResult.h"
#include "text/PathHelpers.h"

namespace {

constexpr int64_t kMinBits = 1024;
constexpr int64_t kMaxBits = 4096;
constexpr size_t kRfc4716LineChars = 64;
constexpr mode_t kPublicFileMode = 0644;

std::string Base64(const std::vector<uint8_t>& bytes) {
  // Each started group of 3 bytes becomes 4 characters, plus one spare: 10 bytes need 4 * 4 + 1 =
  // 17.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int len = ssh::Base64Encode(bytes.data(), bytes.size(), text.data(), text.size());
  // Cuts the buffer to the length the encoder reports; a negative result gives empty text.
  text.resize(len < 0 ? 0 : static_cast<size_t>(len));
  return text;
}

}  // namespace

std::vector<std::string> CDlgGenCerts::BitsEntries() {
  return {"1024", "2048", "4096"};
}

std::vector<std::string> CDlgGenCerts::TypeEntries() {
  // PrepareCreate goes by the list position, so DSA must stay entry 1.
  return {"RSA", "DSA"};
}

void CDlgGenCerts::ChooseFolder(DialogPrompter& prompter) {
  if (const std::optional<std::string> folder = prompter.ChooseFolder(outputFolder))
    outputFolder = *folder;
}

std::optional<CDlgGenCerts::Job> CDlgGenCerts::PrepareCreate(DialogPrompter& prompter) const {
  std::error_code ignored;
  const std::filesystem::path folder(outputFolder);
  // A relative path is refused even when it exists, since its meaning depends on the working
  // directory. The error code argument keeps is_directory from throwing.
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ignored)) {
    prompter.Message("\"Output path/folder:\" must be an existing folder given by its full path.");
    return std::nullopt;
  }
  Job job;
  // An unusable size does not stop the job: "512" or text that is no number gives the default
  // 2048, while "3000" is taken as typed.
  const std::optional<int64_t> bits = ParseNumberText(bitsText, false, 0, INT64_MAX);
  job.bits =
      bits && *bits >= kMinBits && *bits <= kMaxBits ? static_cast<int>(*bits) : kDefaultBits;
  job.type = typeEntry == 1 ? ssh::kKeyDsa : ssh::kKeyRsa;
  // The file names are appended without a separator, so the normalized folder has to end with one.
  const std::string base = NormalizeDirPathStr(outputFolder);
  job.privatePath = base + privateName;
  job.publicPath = base + publicName;
  job.password = password;
  job.rfc4716 = rfc4716 != 0;
  return job;
}

std::string CDlgGenCerts::PublicKeyFileText(const std::vector<uint8_t>& blob, bool rfc4716) {
  const std::string text = Base64(blob);
  if (!rfc4716) return text;
  std::string file = "---- BEGIN SSH2 PUBLIC KEY ----\n";
  // The last line takes what is left: 100 characters make one line of 64 and one of 36. The plain
  // form gets no line breaks at all.
  for (size_t at = 0; at < text.size(); at += kRfc4716LineChars) {
    file.append(text, at, kRfc4716LineChars);
    file += '\n';
  }
  return file + "---- END SSH2 PUBLIC KEY ----\n";
}

int CDlgGenCerts::CreateKeyPair(const Job& job) {
  ssh::CSSHKeyPair keys;
  if (const int result = keys.GenerateKey(job.type, job.bits); result != ssh::kSshOk) return result;
  // The private key is written before the public text is built, so a failure further down leaves
  // this file on disk.
  if (const int result = keys.SavePrivateKey(job.type, job.privatePath, job.password);
      result != ssh::kSshOk) {
    return result;
  }
  std::string blobText;
  if (const int result = keys.GetPublicKeyText(job.type, blobText); result != ssh::kSshOk)
    return result;
  // The key text is turned back into raw bytes because PublicKeyFileText does its own base64 and
  // line splitting.
  const std::optional<ssh::SecureBytes> blob = ssh::TextToBytes(blobText);
  if (!blob) return ssh::kInvalidDataFormat;
  const std::vector<uint8_t> bytes(blob->data(), blob->data() + blob->size());
  if (platform::WriteFileAtomically(job.publicPath, PublicKeyFileText(bytes, job.rfc4716),
                                    kPublicFileMode) != 0) {
    return ssh::kFileCreateFailed;
  }
  return ssh::kSshOk;
}

bool CDlgGenCerts::FinishCreate(int result, DialogPrompter& prompter) {
  if (result != ssh::kSshOk) {
    prompter.Message(std::string("error creating key pair - ") + ssh::ErrorTextLookup(result));
    // The dialog stays open, so the user can change a box and try again.
    return false;
  }
  prompter.Message("Keys created successfully");
  return true;
}
