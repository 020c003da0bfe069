/*
 * Collects the subject, key settings and password for a domain's certificate and makes it. The
 * fields come from the domain or, if the subject is wholly empty, from remembered machine values;
 * OnOK checks them, remembers them, and has MakeCertificate build a .p12 file through the kestcert
 * library and import it into the machine store. The kSubject table drives recalling, checking,
 * remembering and the buffer layout, so a change to it reaches all four. LoadFromDomain has to run
 * before OnInitDialog, which looks at the fields to decide.
 */
#include "gui/model/CDlgCertProps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/service/CserverApp.h"
#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "net/CUT_CertificateStore.h"
#include "net/KestcertLibrary.h"
#include "net/kestcert/kestcert.h"
#include "platform/AtomicFile.h"
#include "records/CSDomain.h"
#include "store/MachineRegistry.h"

namespace {

constexpr int kDefaultBits = 2048;
constexpr std::string_view kDefaultHash = "sha256";
constexpr std::string_view kImportFailed =
    "Couldn't import certificate into store (check permissions)...";

// A subject text: its label, its member, where it lies in the kestcert buffer (the text takes at
// most width - 1 bytes, so every field keeps a terminator) and its remembered value.
struct SubjectField {
  const char* label;
  std::string CDlgCertProps::*member;
  int offset;
  int width;
  const char* remembered;
};

// Each offset is the one before plus its width: State starts at 0 + 3 = 3 and City at 3 + 21 = 24.
// Email ends at 222 + 41 = 263, which the subject buffer has to cover.
constexpr SubjectField kSubject[] = {
    {"Country", &CDlgCertProps::country, 0, 3, "CC7"},
    {"State/Province", &CDlgCertProps::state, 3, 21, "CC6"},
    {"City/Town", &CDlgCertProps::city, 24, 51, "CC5"},
    {"Organization", &CDlgCertProps::organization, 75, 41, "CC3"},
    {"Unit", &CDlgCertProps::unit, 116, 41, "CC4"},
    {"Common Name", &CDlgCertProps::commonName, 157, 65, "CC1"},
    {"Email", &CDlgCertProps::email, 222, 41, "CC2"},
};

struct Remembered {
  std::string CDlgCertProps::*member;
  const char* name;
};

constexpr Remembered kKeyValues[] = {{&CDlgCertProps::hashName, "CC8"},
                                     {&CDlgCertProps::keyBits, "CC9"}};

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is C3 A9 and counts once.
size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The byte test is needed because a single "é" in UTF-8 also has a size of 2.
bool IsTwoAsciiCharacters(std::string_view text) {
  if (text.size() != 2) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

CDlgCertProps::CDlgCertProps(DialogPrompter& prompter, CserverApp& app, uint32_t domainId)
    : prompter_(prompter), app_(app), domainId_(domainId) {}

const std::vector<std::string>& CDlgCertProps::BitsChoices() {
  static const std::vector<std::string> choices{"2048", "4096"};
  return choices;
}

const std::vector<std::string>& CDlgCertProps::HashChoices() {
  static const std::vector<std::string> choices{"sha", "sha256", "md5"};
  return choices;
}

void CDlgCertProps::LoadFromDomain(const CSDomain& domain) {
  commonName = domain.certCommonName;
  email = domain.certEmail;
  organization = domain.certOrganization;
  unit = domain.certUnit;
  city = domain.certCity;
  state = domain.certState;
  country = domain.certCountry;
  password = domain.certificatePassword;
}

void CDlgCertProps::StoreToDomain(CSDomain& domain) const {
  domain.certCommonName = commonName;
  domain.certEmail = email;
  domain.certOrganization = organization;
  domain.certUnit = unit;
  domain.certCity = city;
  domain.certState = state;
  domain.certCountry = country;
  domain.certificatePassword = password;
  // OnCerts puts a picked certificate's name into commonName, so this also records a picked one.
  domain.certificate = commonName;
}

void CDlgCertProps::OnInitDialog() {
  // One filled field is enough to keep the remembered values out, so a domain's subject is not
  // mixed with another's.
  bool allEmpty = true;
  for (const SubjectField& field : kSubject) allEmpty = allEmpty && (this->*field.member).empty();
  if (allEmpty) {
    for (const SubjectField& field : kSubject)
      this->*field.member = ReadMachineString(machine::kGlobal, field.remembered);
    for (const Remembered& value : kKeyValues)
      this->*value.member = ReadMachineString(machine::kGlobal, value.name);
  }
  // Keys below 2048 bits are refused by the TLS layer; other texts give 2048 anyway.
  if (keyBits != "4096") keyBits = std::to_string(kDefaultBits);
  if (hashName.empty()) hashName = kDefaultHash;
}

int CDlgCertProps::KeyBits() const {
  return keyBits == "4096" ? 4096 : kDefaultBits;
}

int CDlgCertProps::HashCode() const {
  if (hashName == "sha256") return 3;
  if (hashName == "sha") return 2;
  if (hashName == "md5") return 1;
  return 0;
}

std::string CDlgCertProps::SubjectBuffer() const {
  // The buffer starts zeroed and at most width - 1 bytes are copied, so a zero follows each text;
  // Country "US" fills bytes 0 and 1 and leaves byte 2. After CheckSubject has passed, nothing is
  // cut here.
  std::string buffer(kKestcertSubjectSize, '\0');
  for (const SubjectField& field : kSubject) {
    const std::string& text = this->*field.member;
    std::memcpy(buffer.data() + field.offset, text.data(),
                std::min(text.size(), static_cast<size_t>(field.width - 1)));
  }
  return buffer;
}

std::string CDlgCertProps::Pkcs12Path() const {
  char base[16];
  // Domain 42 gives "00000042"; the largest id has ten digits and still fits the array.
  std::snprintf(base, sizeof base, "%08u", domainId_);
  return (app_.CertFolder() / base).string() + ".p12";
}

bool CDlgCertProps::OnCerts() {
  if (!picker_) return false;
  const std::optional<std::string> name = picker_();
  if (!name) return false;
  commonName = *name;
  return true;
}

std::string CDlgCertProps::CheckSubject() const {
  for (const SubjectField& field : kSubject) {
    if ((this->*field.member).empty()) return "All fields are required to proceed";
  }
  if (!IsTwoAsciiCharacters(country)) return "Country needs to be 2 characters";
  for (const SubjectField& field : kSubject) {
    const std::string& text = this->*field.member;
    // The last byte of the width is kept for the terminator, so City takes 51 - 1 = 50 bytes; 30
    // letters of two bytes each make 60 and are refused.
    const auto limit = static_cast<size_t>(field.width - 1);
    if (std::string error = CheckFieldText(field.label, text, limit); !error.empty()) return error;
    if (text.size() > limit) {
      return "\"" + std::string(field.label) + "\" takes more than " + std::to_string(limit) +
             " bytes in the certificate.";
    }
  }
  return {};
}

void CDlgCertProps::Remember() const {
  for (const SubjectField& field : kSubject)
    (void)WriteMachineString(machine::kGlobal, field.remembered, this->*field.member);
  for (const Remembered& value : kKeyValues)
    (void)WriteMachineString(machine::kGlobal, value.name, this->*value.member);
}

bool CDlgCertProps::OnOK() {
  focus_ = 0;
  // Characters are counted, not bytes, so accented letters do not make a short password pass.
  if (CountCharacters(password) < kMinPasswordChars) {
    focus_ = kPasswordControl;
    prompter_.Message("A password is required and needs to be longer than 4 characters");
    return false;
  }
  if (const std::string error = CheckSubject(); !error.empty()) {
    prompter_.Message(error);
    return false;
  }
  // A missing confirmer counts as a cancelled one: OnOK ends without a message.
  const std::optional<std::string> confirmation = confirmer_ ? confirmer_() : std::nullopt;
  if (!confirmation) return false;
  if (*confirmation != password) {
    prompter_.Message("Passwords do not match...");
    return false;
  }
  // Remembered before the certificate is made, so the entries outlast a failure or a declined
  // overwrite. The password is in neither table and is not kept here.
  Remember();
  const CserverApp::CertPathAsker window{prompter_, pathChooser_};
  (void)app_.EnsureCertDirectory(pathChooser_ ? &window : nullptr);
  // Pkcs12Path reads the folder when called, so it comes after EnsureCertDirectory.
  const std::string p12 = Pkcs12Path();
  std::error_code ec;
  if (std::filesystem::exists(p12, ec) &&
      !prompter_.AskYesNo("Certificate exists... Overwrite?\n\nWarning:  All clients will need to "
                          "re-accept the new certificate",
                          "Warning")) {
    return false;
  }
  if (const std::string error = MakeCertificate(p12); !error.empty()) {
    prompter_.Message(error);
    return false;
  }
  return true;
}

std::string CDlgCertProps::MakeCertificate(const std::string& p12) const {
  const KestcertLibrary library;
  if (!library.Loaded()) return "Can't locate kestcert.so";
  // Make takes the path without its extension, "00000042" for "00000042.p12", and the result is
  // read back under the full name.
  const std::string base = p12.substr(0, p12.size() - std::string_view(".p12").size());
  const std::string subject = SubjectBuffer();
  std::string bytes;
  if (library.Make(subject.data(), base.c_str(), KeyBits(), password.c_str(), HashCode()) != 0 ||
      platform::ReadWholeFile(p12, bytes) != 0) {
    return "Could not find certificate";
  }
  CUT_CertificateStore store;
  if (store.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE) != 0 ||
      store.ImportPkcs12(bytes, password) != 0) {
    std::error_code ec;
    // A file left here would bring up the overwrite question on the next try, though its
    // certificate never reached the store.
    std::filesystem::remove(p12, ec);
    return std::string(kImportFailed);
  }
  return {};
}
