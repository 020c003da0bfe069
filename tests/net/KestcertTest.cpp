/*
 * Loads kestcert.so at run time, calls its exported function and checks the .p12 file it writes.
 * Subject lays out the fixed-width buffer that the function takes, and MakeAndImport brings the
 * file through a certificate store so that a test can inspect the certificate. One test also reads
 * the file with openssl and serves TLS from it. The function pointer is valid only between SetUp
 * and TearDown, while the library is loaded.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "TlsTestSupport.h"
#include "net/CUT_CertificateStore.h"
#include "net/kestcert/kestcert.h"
#include "platform/AtomicFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::tls {
namespace {

using namespace std::chrono_literals;
using KestcertFn = int (*)(const char*, const char*, int, const char*, int);

struct Subject {
  std::string country = "CH";
  std::string state = "Zurich";
  std::string city = "Winterthur";
  std::string organization = "Example AG";
  std::string unit = "IT";
  std::string commonName = "localhost";
  std::string email = "admin@example.test";

  // The fixed-width buffer: each field cut to its width, zero-filled after a shorter text.
  std::string Buffer() const {
    std::string buffer(kKestcertSubjectSize, '\0');
    // Pairs of offset and width, without gaps: 0 + 3 = 3, 3 + 21 = 24 and so on up to 222 + 41 =
    // 263, the number of bytes the buffer has to hold. A changed width moves every field after it.
    const std::pair<const std::string*, std::pair<int, int>> fields[] = {
        {&country, {0, 3}}, {&state, {3, 21}},        {&city, {24, 51}},  {&organization, {75, 41}},
        {&unit, {116, 41}}, {&commonName, {157, 65}}, {&email, {222, 41}}};
    for (const auto& [text, place] : fields) {
      // "CH" fills 2 of its 3 bytes and leaves a zero; a text as long as its field or longer
      // leaves none.
      std::memcpy(buffer.data() + place.first, text->data(),
                  std::min(text->size(), static_cast<size_t>(place.second)));
    }
    return buffer;
  }
};

class KestcertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every function at once, so a missing one fails here and not in the middle
    // of a test.
    library_ = ::dlopen((BinFolder() / "kestcert.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << ::dlerror();
    // dlsym gives an untyped pointer, so the compiler cannot check KestcertFn against the library;
    // the two have to be kept in step by hand.
    make_ = reinterpret_cast<KestcertFn>(::dlsym(library_, "fnKestcert"));
    ASSERT_NE(make_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp has failed, so the library may not be loaded.
    if (library_) ::dlclose(library_);
  }

  // Makes "<base>.p12" and imports it into a fresh store; the imported certificate.
  CUT_Certificate MakeAndImport(const Subject& subject, int bits, int hash, const char* store) {
    // The base has no extension, since the library adds ".p12". Calls within one test share this
    // name, so each has to replace the file of the one before.
    const std::string base = (home.path() / "00000001").string();
    // The ASSERT macros return without a value and cannot be used in this function. After a
    // failure it goes on and may return an empty certificate, so callers check the context first.
    EXPECT_EQ(make_(subject.Buffer().data(), base.c_str(), bits, "secret1", hash), 0);
    std::string p12;
    EXPECT_EQ(platform::ReadWholeFile(base + ".p12", p12), 0);
    // Creates the folder if needed, because OpenStore refuses a store that does not exist.
    EXPECT_TRUE(net::OpenStoreFolder(net::StoreLocation::kLocalMachine, store, true));
    CUT_CertificateStore target;
    EXPECT_EQ(target.OpenStore(store, net::CERT_SYSTEM_STORE_LOCAL_MACHINE), 0);
    CUT_Certificate imported;
    EXPECT_EQ(target.ImportPkcs12(p12, "secret1", &imported), 0);
    return imported;
  }

  TempHome home;
  void* library_ = nullptr;
  KestcertFn make_ = nullptr;
};

TEST_F(KestcertTest, WritesAP12ThatOpenSslReadsAndThatServesTls) {
  const std::string base = (home.path() / "00000007").string();
  Subject subject;
  ASSERT_EQ(make_(subject.Buffer().data(), base.c_str(), 2048, "secret1", 3), 0);
  const std::string file = base + ".p12";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_LE(st.st_size, 16384);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ChildProcess reader({"openssl", "pkcs12", "-in", file, "-passin", "pass:secret1", "-nokeys"});
  reader.CloseInput();
  ASSERT_EQ(reader.Wait(20s), 0) << reader.Errors();
  EXPECT_NE(reader.Output().find("friendlyName: localhost"), std::string::npos) << reader.Output();
  // The attributes come in the order of the fields in the buffer.
  EXPECT_NE(reader.Output().find("subject=C = CH, ST = Zurich, L = Winterthur, O = Example AG, "
                                 "OU = IT, CN = localhost, emailAddress = admin@example.test"),
            std::string::npos)
      << reader.Output();

  // Imported into the machine's "MY", it is found by its common name and serves TLS.
  std::string p12;
  ASSERT_EQ(platform::ReadWholeFile(file, p12), 0);
  CUT_CertificateStore my;
  ASSERT_EQ(my.OpenStore("MY", net::CERT_SYSTEM_STORE_LOCAL_MACHINE), 0);
  // A wrong password gives 1. The third argument may be null when the caller does not want the
  // certificate.
  EXPECT_EQ(my.ImportPkcs12(p12, "wrong", nullptr), 1);
  CUT_Certificate imported;
  ASSERT_EQ(my.ImportPkcs12(p12, "secret1", &imported), 0);
  EXPECT_EQ(imported.SubjectDisplayName(), "localhost");
  EXPECT_EQ(imported.KeyBits(), 2048);
  EXPECT_TRUE(imported.GetContext()->HasPrivateKey());

  RecordingServer server;
  int started = -1;
  OneShotListener listener([&](int fd) {
    server.EnableTls(true);
    server.SetProtocolMask(0);
    server.SetCertificateSubject(imported.SubjectDisplayName());
    started = server.StartTls(fd, "");
  });
  // No CA file is given, so the certificate cannot be verified; s_client carries on all the same,
  // and only the completed handshake counts.
  ChildProcess client({"openssl", "s_client", "-connect", listener.address(), "-brief"});
  client.CloseInput();
  client.Wait(20s);
  listener.Join();
  EXPECT_EQ(started, 0);
  EXPECT_NE(client.Errors().find("CONNECTION ESTABLISHED"), std::string::npos) << client.Errors();
}

TEST_F(KestcertTest, HashCodeChoosesTheSignature) {
  // Code 0 gives the same signature as 3. Each code gets a store of its own, "H3" for 3, so the
  // imports do not mix.
  const std::pair<int, int> rows[] = {{3, NID_sha256WithRSAEncryption},
                                      {2, NID_sha1WithRSAEncryption},
                                      {1, NID_md5WithRSAEncryption},
                                      {0, NID_sha256WithRSAEncryption}};
  for (const auto& [hash, nid] : rows) {
    SCOPED_TRACE(hash);
    const CUT_Certificate cert =
        MakeAndImport(Subject{}, 512, hash, ("H" + std::to_string(hash)).c_str());
    ASSERT_NE(cert.GetContext(), nullptr);
    EXPECT_EQ(X509_get_signature_nid(cert.GetContext()->x509.get()), nid);
  }
}

TEST_F(KestcertTest, FullFieldsHaveNoTerminator) {
  Subject subject;
  // Of the 70 letters 65 fit and fill the field to its last byte. The e-mail address starts right
  // behind it, at 157 + 65 = 222, so reading up to a zero byte would run on into it; the width has
  // to end the name.
  subject.commonName = std::string(70, 'n');
  const CUT_Certificate cert = MakeAndImport(subject, 512, 3, "MY");
  ASSERT_NE(cert.GetContext(), nullptr);
  EXPECT_EQ(cert.SubjectDisplayName(), std::string(65, 'n'));
  char email[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.GetContext()->x509.get()),
                            NID_pkcs9_emailAddress, email, sizeof email);
  EXPECT_STREQ(email, "admin@example.test");
}

TEST_F(KestcertTest, RefusesWhatItCannotMake) {
  const std::string base = (home.path() / "x").string();
  const std::string buffer = Subject{}.Buffer();
  // Tries an unsupported key size, a missing password and a folder that does not exist. The first
  // two share a base, and neither may leave a file there.
  EXPECT_NE(make_(buffer.data(), base.c_str(), 3000, "secret1", 3), 0);
  EXPECT_NE(make_(buffer.data(), base.c_str(), 2048, nullptr, 3), 0);
  EXPECT_NE(make_(buffer.data(), (home.path() / "no" / "such").c_str(), 512, "secret1", 3), 0);
  EXPECT_FALSE(std::filesystem::exists(base + ".p12"));
}

}  // namespace
}  // namespace kest::test::tls
