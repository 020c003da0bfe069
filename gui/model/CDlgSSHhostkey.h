#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "gui/model/CDlgCertExport.h"
#include "gui/model/CDlgCertSSHProps.h"
#include "gui/model/CDlgSSHFIPS.h"
#include "gui/model/EncodingCode.h"
#include "gui/model/SshAlgorithmKinds.h"

class CRegFuncSrvr;
class DialogPrompter;
struct CSDomain;

// A domain's SSH/SFTP settings: port text, host key types and sizes, the compression, version,
// SCP and FIPS flags, the encoding, the four algorithm lists, and the host key's fingerprint
// with its export. It writes no file; "askec" is the only store value it writes.
class CDlgSSHhostkey {
public:
  enum class KeySize { kRsa, kDsa, kEc };
  static constexpr int kMd5 = 0;
  static constexpr int kSha1 = 1;
  static constexpr int kSha256 = 2;

  using SizeEditor = std::function<bool(CDlgCertSSHProps&)>;
  using FipsEditor = std::function<bool(CDlgSSHFIPS&)>;
  using ListEditor = std::function<bool(const SshAlgorithmKind&, std::string& code)>;
  using ExportRunner = std::function<void(CDlgCertExport&)>;

  CDlgSSHhostkey(CRegFuncSrvr& store, DialogPrompter& prompter);

  // The domain's SSH values, the host key base "DJ" and its pass phrase "DI".
  void LoadFromRecord(const CSDomain& domain);
  // After OK: the values this dialog edits go back into the record; nothing else changes.
  void StoreToRecord(CSDomain& domain) const;

  // Check boxes from the key values, the encoding, and the MD5 fingerprint.
  void OnInitDialog();
  // Digest box: the fingerprint of the key in use with MD5, SHA1 or SHA256; empty when the key
  // does not load.
  void ShowFingerprint(int digest);
  // "..." beside RSA, DSA or EC.
  void OnKeySize(KeySize which, const SizeEditor& editor);
  // After "Enable FIPS mode" was clicked (members read): the hint when it was switched on while
  // "EC" is unchecked and "askec" is 0.
  void OnFipsClicked();
  void OnFipsOptions(const FipsEditor& editor);
  void OnEditList(SshAlgorithmList list, const ListEditor& editor);
  void OnExport(const ExportRunner& runner) const;
  // False (after a message naming the field) keeps the dialog open.
  [[nodiscard]] bool OnOK();

  [[nodiscard]] std::string& Code(SshAlgorithmList list) {
    return codes_[static_cast<size_t>(list)];
  }

  // Stored values.
  int32_t keyType = 0;  // SSHkt
  int32_t rsaKey = 0;
  int32_t dsaKey = 0;
  int32_t ecKey = 0;
  int32_t rsaBits = 0;
  int32_t dsaBits = 0;
  int32_t ecBits = 0;
  std::string keyFile;     // DJ
  std::string passPhrase;  // DI
  int32_t sftpV4 = 0;
  int32_t encoding = 1;
  // Controls.
  std::string portText;
  int rsaBox = 0;
  int dsaBox = 0;
  int ecBox = 0;
  int zlib = 0;
  int hideVersion = 0;
  int scp = 0;
  int fips = 0;
  int32_t fipsVariant = 0;  // fipmod
  EncodingChoice encodingChoice;
  int digest = kMd5;
  std::string fingerprint;
  std::string keyFileText;  // the file of the key in use

private:
  [[nodiscard]] std::optional<int> KeyTypeInUse() const;

  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  std::array<std::string, 4> codes_;  // by SshAlgorithmList
  int32_t sshPort_ = 0;
  std::string sshPorts_;
};
