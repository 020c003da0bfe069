/*
 * Holds a domain's SSH settings as a working copy between a record and the dialog. LoadFromRecord
 * fills the members, OnInitDialog derives the check boxes and texts from them, and OnOK moves the
 * controls back into the stored values, so StoreToRecord belongs after a successful OnOK.
 * Sub-dialogs run through callbacks given by the caller, and an editor's changes are taken only
 * when it returns true. The fingerprint and the export follow the key type in use, which is worked
 * out from the stored key values, not from the check boxes.
 */
#include "gui/model/CDlgSSHhostkey.h"

#include <optional>

#include "accounts/OneTimeCode.h"
#include "gui/model/CDlgDomainFields.h"
#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "gui/model/SshHostKeyFile.h"
#include "records/CSDomain.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "ssh/transport/SshResult.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr std::string_view kAskEc = "askec";
constexpr int64_t kMaxKeyBits = 4096;
constexpr int64_t kMaxCurveBits = 521;
constexpr size_t kMinPassPhraseChars = 5;
constexpr int kPassPhraseHalfDigits = 7;

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx; leaving them out counts characters, so a
    // two-byte "é" counts as 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// 14 decimal digits from the secure random source; empty when it failed.
std::string NewPassPhrase() {
  const std::string first = GenerateRandomCode(kPassPhraseHalfDigits, true);
  const std::string second = GenerateRandomCode(kPassPhraseHalfDigits, true);
  // One failed half voids the whole, so a phrase of just 7 digits is not handed out.
  if (first.empty() || second.empty()) return {};
  return first + second;
}

}  // namespace

CDlgSSHhostkey::CDlgSSHhostkey(CRegFuncSrvr& store, DialogPrompter& prompter)
    : store_(store), prompter_(prompter) {}

void CDlgSSHhostkey::LoadFromRecord(const CSDomain& domain) {
  keyType = domain.hostKeyType;
  rsaKey = domain.rsaHostKey;
  dsaKey = domain.dsaHostKey;
  ecKey = domain.ecdsaHostKey;
  rsaBits = domain.rsaKeySize;
  dsaBits = domain.dsaKeySize;
  ecBits = domain.ecdsaCurveSize;
  keyFile = domain.hostKeyBase;
  passPhrase = domain.certificatePassword;
  for (const SshAlgorithmKind& kind : SshAlgorithmKinds())
    Code(kind.list) = domain.*kind.domainCode;
  sftpV4 = domain.sftpV4 != 0 ? 1 : 0;
  encoding = domain.sshCharsetMode;
  zlib = domain.sshCompression;
  hideVersion = domain.hideSshVersion;
  scp = domain.scpOn;
  fips = domain.fipsMode;
  fipsVariant = domain.fipsVariant;
  sshPort_ = domain.sshPort;
  sshPorts_ = domain.sshPorts;
  portText = PortText(sshPort_, sshPorts_);
}

// The key type, the key file base and sftpV4 are loaded but left out here, since no other method
// of this class changes them.
void CDlgSSHhostkey::StoreToRecord(CSDomain& domain) const {
  domain.rsaHostKey = rsaKey;
  domain.dsaHostKey = dsaKey;
  domain.ecdsaHostKey = ecKey;
  domain.rsaKeySize = rsaBits;
  domain.dsaKeySize = dsaBits;
  domain.ecdsaCurveSize = ecBits;
  domain.sshPort = sshPort_;
  domain.sshPorts = sshPorts_;
  domain.certificatePassword = passPhrase;
  domain.sshCompression = zlib;
  domain.hideSshVersion = hideVersion;
  domain.scpOn = scp;
  domain.fipsMode = fips;
  domain.fipsVariant = fipsVariant;
  domain.sshCharsetMode = encoding;
  for (const SshAlgorithmKind& kind : SshAlgorithmKinds())
    domain.*kind.domainCode = codes_[static_cast<size_t>(kind.list)];
}

std::optional<int> CDlgSSHhostkey::KeyTypeInUse() const {
  return HostKeyTypeInUse(keyType, rsaKey, dsaKey, ecKey);
}

void CDlgSSHhostkey::OnInitDialog() {
  // RSA is the fallback: a record whose key type and three key values are all 0 shows RSA checked,
  // and OnOK then stores rsaKey as 1.
  rsaBox = rsaKey != 0 || (keyType == 0 && dsaKey == 0 && ecKey == 0) ? 1 : 0;
  dsaBox = dsaKey != 0 ? 1 : 0;
  ecBox = ecKey != 0 ? 1 : 0;
  encodingChoice = ShowEncoding(encoding);
  keyFileText = HostKeyFile(keyFile, KeyTypeInUse().value_or(ssh::kKeyRsa));
  ShowFingerprint(kMd5);
}

void CDlgSSHhostkey::ShowFingerprint(int choice) {
  digest = choice;
  // Cleared first, so an early return cannot leave the fingerprint of an earlier digest on show.
  fingerprint.clear();
  const std::optional<int> type = KeyTypeInUse();
  ssh::CSSHKeyPair keys;
  if (!type || LoadHostKeyFile(keys, HostKeyFile(keyFile, *type), passPhrase) != ssh::kSshOk)
    return;
  std::vector<uint8_t> bytes;
  if (keys.GetFingerprintBytes(*type, bytes, choice) == ssh::kSshOk)
    fingerprint = FingerprintText(bytes);
}

void CDlgSSHhostkey::OnKeySize(KeySize which, const SizeEditor& editor) {
  // A reference to the member, so the single assignment at the end updates whichever size was
  // chosen.
  int32_t& bits = which == KeySize::kRsa ? rsaBits : which == KeySize::kDsa ? dsaBits : ecBits;
  CDlgCertSSHProps props;
  props.sizeText = bits != 0 ? std::to_string(bits) : std::string();
  props.ec = which == KeySize::kEc ? 1 : 0;
  if (!editor || !editor(props) || props.sizeText.empty()) return;
  // The upper limit is 521 for EC and 4096 for RSA and DSA. A text that gives no value, or the
  // size already set, ends without the question being asked.
  const std::optional<int64_t> value = ParseNumberText(
      props.sizeText, false, 1, which == KeySize::kEc ? kMaxCurveBits : kMaxKeyBits);
  if (!value || *value == bits) return;
  if (prompter_.AskYesNo(
          "You are about to change a server host key, doing so may require all clients "
          "to reaccept the new key.\r\n\r\nProceed?",
          "Warning")) {
    bits = static_cast<int32_t>(*value);
  }
}

void CDlgSSHhostkey::OnFipsClicked() {
  if (fips == 0 || ecBox != 0 || store_.ReadInt(kGlobal, kAskEc, 0) != 0) return;
  // No answer and an unchecked box are treated alike: nothing is written, so the hint can come up
  // again.
  const std::optional<bool> dontAsk =
      prompter_.AskDontAskAgain("To enable EC algorithms, check the 'EC' host key type...");
  if (!dontAsk || !*dontAsk) return;
  if (store_.UpdateConfig([&] { return store_.WriteInt(kGlobal, kAskEc, 1); })) {
    (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
    return;
  }
  prompter_.Message("The answer could not be kept: " + store_.LastFileError());
}

void CDlgSSHhostkey::OnFipsOptions(const FipsEditor& editor) {
  // The stored variant is the reverse of the check box: 0 opens it checked, and unchecking it
  // stores 1. A stored 2 would show unchecked and come back as 1.
  CDlgSSHFIPS options{fipsVariant == 0 ? 1 : 0};
  if (editor && editor(options)) fipsVariant = options.usePrevious != 0 ? 0 : 1;
}

void CDlgSSHhostkey::OnEditList(SshAlgorithmList list, const ListEditor& editor) {
  // The editor gets a copy, so a cancelled edit leaves the kept code as it was.
  std::string code = Code(list);
  if (editor && editor(SshAlgorithmKindOf(list), code)) Code(list) = code;
}

void CDlgSSHhostkey::OnExport(const ExportRunner& runner) const {
  CDlgCertExport exporter;
  const std::optional<int> type = KeyTypeInUse();
  // With no key type in use the exporter gets -1, while the file name is still formed as for RSA.
  exporter.keyType = type.value_or(-1);
  exporter.keyFile = HostKeyFile(keyFile, type.value_or(ssh::kKeyRsa));
  exporter.passPhrase = passPhrase;
  if (runner) runner(exporter);
}

bool CDlgSSHhostkey::OnOK() {
  // The steps that can refuse come before the first assignment, so a false return leaves the pass
  // phrase, encoding, ports and key flags as they were.
  if (const std::string error = CheckPortText("SSH Port", portText); !error.empty()) {
    prompter_.Message(error);
    return false;
  }
  // A phrase of fewer than 5 characters, the empty one included, gives way to a generated one:
  // "abcd" is replaced by 14 digits.
  if (CharacterCount(passPhrase) < kMinPassPhraseChars) {
    const std::string generated = NewPassPhrase();
    if (generated.empty()) {
      prompter_.Message("No pass phrase could be made for the host key: the random source failed.");
      return false;
    }
    passPhrase = generated;
  }
  encoding = TakeEncoding(encodingChoice, encoding);
  StorePortText(portText, sshPort_, sshPorts_);
  rsaKey = rsaBox;
  dsaKey = dsaBox;
  ecKey = ecBox;
  return true;
}
