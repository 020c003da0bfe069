// kestmkcert: makes a self-signed certificate for the site through kestcert.so and puts it, with
// its private key, into the local machine's "MY" store, where a domain finds it by its subject
// ("DH"). Prints the subject to use. A certificate of that subject with a private key that is
// already there is kept.
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/CUT_CertificateStore.h"
#include "net/KestcertLibrary.h"
#include "net/kestcert/kestcert.h"
#include "platform/AtomicFile.h"
#include "platform/SiteFolders.h"
#include "store/MachineRegistry.h"

namespace {

constexpr int kKeyBits = 2048;
constexpr int kSha256 = 3;

// Puts `text` (cut to the field) into the fixed-width subject field.
void SetField(char* subject, int offset, int width, std::string_view text) {
  std::memcpy(subject + offset, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(width)));
}

// A subject field remembered for self-signed certificates, or the fallback.
std::string Remembered(const char* name, const char* fallback) {
  const std::string value = ReadMachineString(machine::kGlobal, name);
  return value.empty() ? fallback : value;
}

bool RandomPassword(std::string& password) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    password.push_back(kHex[b >> 4]);
    password.push_back(kHex[b & 15]);
  }
  return true;
}

int Fail(const char* text, const std::string& detail = {}) {
  std::fprintf(stderr, "kestmkcert: %s%s%s\n", text, detail.empty() ? "" : ": ", detail.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0' || std::strlen(argv[1]) > 64) {
    std::fputs("usage: kestmkcert COMMON-NAME\n", stderr);
    return 2;
  }
  const std::string commonName = argv[1];
  if (CUT_CertificateStore::FindWithPrivateKey(net::StoreLocation::kLocalMachine, "MY", commonName,
                                               CUT_CertificateStore::FindType::kSubjectContains)) {
    std::printf("%s\n", commonName.c_str());
    return 0;
  }

  const KestcertLibrary library;
  if (!library.Loaded()) return Fail("Can't locate kestcert.so");

  char subject[kKestcertSubjectSize] = {};
  SetField(subject, 0, 3, Remembered("CC7", "US"));
  SetField(subject, 3, 21, Remembered("CC6", "Oregon"));
  SetField(subject, 24, 51, Remembered("CC5", "Springfield"));
  SetField(subject, 75, 41, Remembered("CC3", "Kest"));
  SetField(subject, 116, 41, Remembered("CC4", "Software"));
  SetField(subject, 157, 65, commonName);
  SetField(subject, 222, 41, Remembered("CC2", "admin@localhost"));

  std::string password;
  if (!RandomPassword(password)) return Fail("no random password");
  std::string folderTemplate = (platform::GetSiteFolders().runtime / "kestmkcert-XXXXXX").string();
  if (::mkdtemp(folderTemplate.data()) == nullptr) return Fail("cannot make a temporary folder");
  const std::filesystem::path folder = folderTemplate;
  const std::filesystem::path base = folder / "certificate";
  const int made = library.Make(subject, base.c_str(), kKeyBits, password.c_str(), kSha256);
  std::string bytes;
  const bool read = made == 0 && platform::ReadWholeFile(base.string() + ".p12", bytes) == 0;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!read) return Fail("kestcert.so could not make the certificate");

  CUT_CertificateStore store;
  CUT_Certificate imported;
  if (store.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE) != 0 ||
      store.ImportPkcs12(bytes, password, &imported) != 0) {
    return Fail("the certificate could not be stored");
  }
  std::printf("%s\n", imported.SubjectDisplayName().c_str());
  return 0;
}
