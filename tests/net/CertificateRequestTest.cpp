/*
 * Drives the building of certificate requests and the acceptance of a CA's reply, with the openssl
 * program as an outside judge of both. Each test gets a temporary home and a manager, and
 * Minimal() supplies a field set that is accepted, which tests then alter. Status codes are
 * checked for bad fields, SubjectOf reads the encoded subject back, and the longest test has a
 * request signed, installs the reply and serves TLS with the result. Order matters there: a reply
 * is accepted only while the key made for its request is still waiting.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <filesystem>

#include "TestPki.h"
#include "TlsTestSupport.h"
#include "net/CUT_CertificateManager.h"
#include "net/CUT_CertificateStore.h"
#include "net/CUT_ERR.h"
#include "platform/AtomicFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace kest::test::tls {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kUser = net::CERT_SYSTEM_STORE_CURRENT_USER;
constexpr uint32_t kMachine = net::CERT_SYSTEM_STORE_LOCAL_MACHINE;

// Both fields are required: FieldChecks clears each in turn and expects 36. The key name ends up
// in the subject as friendlyName, so it appears in the expected subject lists too.
CertificateRequestFields Minimal() {
  CertificateRequestFields fields;
  fields.keyName = "site key";
  fields.commonName = "www.example.test";
  return fields;
}

// The subject of a request file as (short name, value) pairs in order.
std::vector<std::pair<std::string, std::string>> SubjectOf(const std::string& text) {
  // The BIO reads the bytes of text in place instead of copying them, so text has to outlive it.
  net::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  net::X509ReqPtr request(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
  std::vector<std::pair<std::string, std::string>> parts;
  // Text that is no request gives an empty list, so the caller's comparison fails instead of a
  // null request being used.
  if (!request) return parts;
  X509_NAME* name = X509_REQ_get_subject_name(request.get());
  // Entries are taken in encoded order, so comparing the result checks the order of the attributes
  // as well as their values.
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    unsigned char* utf8 = nullptr;
    // Converts whichever ASN.1 string type the entry uses, so "Zürich" compares equal however it
    // was encoded. OpenSSL allocates the buffer, which is why it is released with OPENSSL_free
    // after the copy.
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    parts.emplace_back(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))),
                       std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)));
    OPENSSL_free(utf8);
  }
  return parts;
}

// Joins standard output and standard error, so a test can look for a message without knowing which
// of the two carries it. The tool gets 20 seconds.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  const ProgramRun run = RunProgram(argv, 20s);
  if (output) *output = run.out + run.err;
  return run.status;
}

class CertificateRequestTest : public ::testing::Test {
 protected:
  TempHome home;
  CUT_CertificateManager manager;
};

TEST_F(CertificateRequestTest, CheckRequestFieldRefusesTheSixteenCharacters) {
  // Each character stands between two letters, so a refusal cannot depend on its being first or
  // last. Here 0 means refused and 1 accepted, unlike the manager's calls, where 0 is success.
  for (char c : std::string("*?;!@#$%^()><&/\\")) {
    SCOPED_TRACE(c);
    EXPECT_EQ(CheckRequestField(std::string("a") + c + "b"), 0);
  }
  // Comma, = and + pass although they separate parts in a written-out name. Empty text passes as
  // well; a missing required field is reported by the build itself.
  for (const char* text : {"", "Example, Inc.", "Zürich", "a-b_c.d:e'f\"g+h=i"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(CheckRequestField(text), 1);
  }
}

// Each row changes one field of Minimal(), so the code returned belongs to that field alone: 0 for
// success, 36 for a missing field, 105 for a text that is too long and 137 for a refused
// character.
TEST_F(CertificateRequestTest, FieldChecks) {
  struct Row {
    const char* name;
    std::function<void(CertificateRequestFields&)> change;
    int expected;
  };
  const Row rows[] = {
      {"common name of 64", [](auto& f) { f.commonName = std::string(64, 'c'); }, 0},
      {"common name of 65", [](auto& f) { f.commonName = std::string(65, 'c'); }, 105},
      {"64 letters of two bytes",
       [](auto& f) {
         // The 16 characters of Minimal()'s name have to go first, or the total would be 80. What
         // remains is 64 letters in 128 bytes, accepted because the limit of 64 counts characters,
         // not bytes.
         f.commonName.clear();
         for (int i = 0; i < 64; ++i) f.commonName += "é";
       },
       0},
      {"organization of 65", [](auto& f) { f.organization = std::string(65, 'o'); }, 105},
      {"unit of 65", [](auto& f) { f.organizationalUnit = std::string(65, 'u'); }, 105},
      {"country of 3", [](auto& f) { f.country = "USA"; }, 105},
      {"state of 128", [](auto& f) { f.state = std::string(128, 's'); }, 0},
      {"state of 129", [](auto& f) { f.state = std::string(129, 's'); }, 105},
      {"locality of 129", [](auto& f) { f.locality = std::string(129, 'l'); }, 105},
      {"& in the common name", [](auto& f) { f.commonName = "a&b"; }, 137},
      {"/ in the organization", [](auto& f) { f.organization = "a/b"; }, 137},
      {"; in the unit", [](auto& f) { f.organizationalUnit = "a;b"; }, 137},
      {"# in the state", [](auto& f) { f.state = "a#b"; }, 137},
      {"( in the locality", [](auto& f) { f.locality = "a(b"; }, 137},
      {"anything in the e-mail", [](auto& f) { f.email = "x@y.test#(!)"; }, 0},
      {"no key name", [](auto& f) { f.keyName.clear(); }, 36},
      {"no common name", [](auto& f) { f.commonName.clear(); }, 36},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CertificateRequestFields fields = Minimal();
    row.change(fields);
    std::string text;
    EXPECT_EQ(manager.BuildCertificateRequest(fields, kUser, 0, &text, ""), row.expected);
  }
  // With neither a string nor a file name there is nowhere to put the request, which counts as a
  // missing argument: 36.
  EXPECT_EQ(manager.BuildCertificateRequest(Minimal(), kUser, 0, nullptr, ""), 36);
}

TEST_F(CertificateRequestTest, MinimalRequestVerifiesWithOpenSsl) {
  const std::string file = (home.path() / "request.txt").string();
  ASSERT_EQ(manager.BuildCertificateRequest(Minimal(), kUser, 0, nullptr, file), 0);
  std::string text;
  ASSERT_EQ(platform::ReadWholeFile(file, text), 0);
  // A search from the back that may start only at position 0 is a test for the beginning of the
  // text. Lines end in CR LF, but none follows the closing marker.
  EXPECT_EQ(text.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\r\n", 0), 0u);
  EXPECT_TRUE(text.ends_with("\r\n-----END NEW CERTIFICATE REQUEST-----"));
  // Fields left empty add no attribute, so just these two remain.
  EXPECT_EQ(SubjectOf(text), (std::vector<std::pair<std::string, std::string>>{
                                 {"CN", "www.example.test"}, {"friendlyName", "site key"}}));
  std::string output;
  // The -verify option checks the request's signature against the public key inside it, which
  // shows that the matching private key signed it.
  ASSERT_EQ(RunTool({"openssl", "req", "-in", file, "-verify", "-noout", "-text"}, &output), 0)
      << output;
  EXPECT_NE(output.find("verify OK"), std::string::npos) << output;
  EXPECT_NE(output.find("TLS Web Server Authentication"), std::string::npos) << output;
  // The key index 0 passed above gives a key of 512 bits.
  EXPECT_NE(output.find("Public-Key: (512 bit)"), std::string::npos) << output;
}

TEST_F(CertificateRequestTest, SubjectIsBuiltOneAttributeAtATime) {
  CertificateRequestFields fields = Minimal();
  // The comma here and the = in the unit would split the values if the subject were put together
  // as one text and parsed. Each has to come back whole, in the order listed below, with
  // friendlyName last.
  fields.organization = "Example, Inc.";
  fields.organizationalUnit = "IT=Ops";
  fields.country = "CH";
  fields.state = "Zürich";
  fields.locality = "Winterthur";
  // The @ would be refused in a checked field; the e-mail address is exempt, as its row in
  // FieldChecks shows.
  fields.email = "admin@example.test";
  fields.givenName = "Alex";
  fields.telephone = "+41 52 000 00 00";
  std::string text;
  ASSERT_EQ(manager.BuildCertificateRequest(fields, kUser, 0, &text, ""), 0);
  EXPECT_EQ(SubjectOf(text), (std::vector<std::pair<std::string, std::string>>{
                                 {"CN", "www.example.test"},
                                 {"O", "Example, Inc."},
                                 {"OU", "IT=Ops"},
                                 {"C", "CH"},
                                 {"ST", "Zürich"},
                                 {"L", "Winterthur"},
                                 {"emailAddress", "admin@example.test"},
                                 {"GN", "Alex"},
                                 {"telephoneNumber", "+41 52 000 00 00"},
                                 {"friendlyName", "site key"}}));
}

// The request is signed by a test CA and the reply installed; the certificate then serves TLS.
TEST_F(CertificateRequestTest, SignedReplyIsInstalledAndServesTls) {
  const TestIdentity ca = MakeIdentity({.commonName = "Test Root", .altName = "", .ca = true});
  const std::string caFile = ca.Write(home.path() / "ca").string();
  const std::string caKey = (home.path() / "ca.key").string();
  struct Row {
    const char* name;
    uint32_t location;
    int keyIndex;
    bool fromFile;
  };
  // The rows differ in store location, key index and form of the reply, so that a file and a plain
  // text are both taken through the whole path.
  const Row rows[] = {
      {"PKCS #7 file", kMachine, 2, true},
      {"base64 PKCS #7 text", kUser, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string request = (home.path() / "request.txt").string();
    CertificateRequestFields fields = Minimal();
    fields.commonName = "localhost";
    ASSERT_EQ(manager.BuildCertificateRequest(fields, row.location, row.keyIndex, nullptr, request),
              0);
    const std::string leaf = (home.path() / "leaf.pem").string();
    const std::string reply = (home.path() / "reply.p7b").string();
    // Without -copy_extensions openssl would drop the extensions asked for in the request, among
    // them the server authentication usage.
    ASSERT_EQ(RunTool({"openssl", "x509", "-req", "-in", request, "-CA", caFile, "-CAkey", caKey,
                       "-set_serial", "7", "-days", "2", "-copy_extensions", "copy", "-out", leaf}),
              0);
    // Packs the new certificate and the CA's own into one PKCS #7 reply, which is why a
    // certificate turns up in the "CA" store further down. The text row needs DER, since it does
    // its own base64 step.
    ASSERT_EQ(RunTool({"openssl", "crl2pkcs7", "-nocrl", "-certfile", leaf, "-certfile", caFile,
                       "-outform", row.fromFile ? "PEM" : "DER", "-out", reply}),
              0);
    // With fromFile set the manager is given a path, otherwise the content itself.
    std::string replyText = reply;
    if (!row.fromFile) {
      std::string der;
      ASSERT_EQ(platform::ReadWholeFile(reply, der), 0);
      // Base64 needs 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a zero byte:
      // 100 bytes give 4 * 34 + 1 = 137. Its return value leaves out the zero, so the resize cuts
      // the text to 136.
      replyText.assign(4 * ((der.size() + 2) / 3) + 1, '\0');
      replyText.resize(static_cast<size_t>(EVP_EncodeBlock(
          reinterpret_cast<unsigned char*>(replyText.data()),
          reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()))));
    }
    ASSERT_EQ(manager.AcceptCaReply(replyText, row.fromFile), 0);
    EXPECT_EQ(manager.AcceptCaReply(replyText, row.fromFile), 1);  // its key is used up

    CUT_CertificateStore my;
    ASSERT_EQ(my.OpenStore("MY", row.location), 0);
    CUT_Certificate installed;
    ASSERT_EQ(my.FindCertificate(installed, "localhost",
                                 CUT_CertificateStore::FindType::kSubjectContains),
              0);
    EXPECT_TRUE(installed.GetContext()->HasPrivateKey());
    EXPECT_EQ(installed.IssuerDisplayName(), "Test Root");
    CUT_CertificateStore intermediate;
    ASSERT_EQ(intermediate.OpenStore("CA", row.location), 0);
    ASSERT_EQ(intermediate.LoadCertificates(), 0);
    // The CA's certificate goes to the same location as the new one. The rows use different
    // locations, so the count is 1 in both.
    EXPECT_EQ(intermediate.CertificateCount(), 1);

    // Only the row with key index 2, whose certificate lies in the machine's store, goes on to the
    // handshake; the other one has a key of just 512 bits.
    if (row.keyIndex != 2) continue;
    RecordingServer server;
    // Stays -1 if the callback never runs, so the 0 expected below also proves that a connection
    // was served.
    int started = -1;
    OneShotListener listener([&](int fd) {
      server.EnableTls(true);
      server.SetProtocolMask(0);
      server.SetCertificateSubject("localhost");
      server.SetStoreLocation(1);
      started = server.StartTls(fd, "");
    });
    std::string output;
    ChildProcess client({"openssl", "s_client", "-connect", listener.address(), "-brief", "-CAfile",
                         caFile, "-verify_return_error", "-verify_hostname", "localhost"});
    // At the end of its input s_client leaves after the handshake; with the pipe open it would
    // wait for more to send.
    client.CloseInput();
    client.Wait(20s);
    // The callback writes started, so it has to be finished before the value is read.
    listener.Join();
    EXPECT_EQ(started, 0);
    EXPECT_NE(client.Errors().find("Verification: OK"), std::string::npos) << client.Errors();
  }
}

TEST_F(CertificateRequestTest, RepliesThatCannotBeInstalled) {
  EXPECT_EQ(manager.AcceptCaReply("", false), CUT_ERR::kNullBuffer);
  EXPECT_EQ(manager.AcceptCaReply((home.path() / "missing.p7b").string(), true), 1);
  EXPECT_EQ(manager.AcceptCaReply("not a reply", false), 1);
  const TestIdentity stranger = MakeIdentity({});
  EXPECT_EQ(manager.AcceptCaReply(PemOf(stranger.cert.get()), false), 1);  // no key waits for it
}

}  // namespace
}  // namespace kest::test::tls
