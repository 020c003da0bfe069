/*
 * Checks the certificate wrapper, the store class and the listing of stores against real files
 * below a temporary home. A certificate and its private key lie in separate files of the store's
 * folder, both named by the thumbprint, so the tests look at the folder as well as at the return
 * codes. A store has to be opened before it is used, and LoadCertificates comes before counting.
 * Searches take the previous hit back in and go on from there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <utility>

#include "TestPki.h"
#include "net/CUT_CertificateStore.h"
#include "platform/CUT_StringList.h"
#include "tests/support/TempHome.h"

namespace kest::test::tls {
namespace {

using net::CERT_SYSTEM_STORE_CURRENT_USER;
using net::CERT_SYSTEM_STORE_LOCAL_MACHINE;

class CertificateStoreTest : public ::testing::Test {
 protected:
  TempHome home;
  TestIdentity ca = MakeIdentity({.commonName = "Test Root", .altName = "", .ca = true});
  // Signed with ca, which therefore has to be declared first: members are initialised in the order
  // of their declaration.
  TestIdentity leaf = MakeIdentity({.commonName = "www.example.test"}, &ca);
};

TEST_F(CertificateStoreTest, EmptyWrapperGivesEmptyTexts) {
  // A wrapper made without a certificate has a null context, and its getters have to give empty
  // texts or zeros instead of following that pointer.
  CUT_Certificate empty;
  EXPECT_EQ(empty.GetContext(), nullptr);
  EXPECT_EQ(empty.SubjectDisplayName(), "");
  EXPECT_EQ(empty.IssuerDisplayName(), "");
  EXPECT_EQ(empty.KeyAlgorithmName(), "");
  EXPECT_EQ(empty.ExpiryTime(), 0u);
  EXPECT_EQ(empty.KeyBits(), 0);
  EXPECT_EQ(empty.KeyUsageByte(), 0);
}

TEST_F(CertificateStoreTest, SerialAsHexSeparatesUpperCasePairsWithBlanks) {
  // 0x0A checks that the leading zero is kept; the blanks stand only between pairs, none at the
  // end.
  const uint8_t bytes[] = {0x01, 0x0A, 0xFF};
  EXPECT_EQ(CUT_Certificate::SerialAsHex(bytes), "01 0A FF");
  EXPECT_EQ(CUT_Certificate::SerialAsHex({}), "");
}

TEST_F(CertificateStoreTest, CertificateTexts) {
  const CUT_Certificate cert = leaf.Certificate();
  EXPECT_EQ(cert.SubjectDisplayName(), "www.example.test");
  EXPECT_EQ(cert.IssuerDisplayName(), "Test Root");
  EXPECT_EQ(cert.KeyAlgorithmName(), "ECC");
  EXPECT_EQ(cert.KeyBits(), 256);
  // The bits of the CA's byte below add up as 0x80 + 0x04 + 0x02 = 0x86.
  EXPECT_EQ(cert.KeyUsageByte(), 0);
  EXPECT_EQ(ca.Certificate().KeyUsageByte(), 0x86);  // signature, certificate and CRL signing
  // About 30 days ahead, as a FILETIME.
  const uint64_t unixExpiry = cert.ExpiryTime() / 10000000u - 11644473600u;
  // Comparable with unixExpiry: a FILETIME counts steps of 100 ns from 1601, so dividing by
  // 10,000,000 gives seconds, and taking off the 11,644,473,600 seconds between 1601 and 1970
  // gives Unix time.
  const uint64_t now = static_cast<uint64_t>(time(nullptr));
  // 30 * 86400 is 2,592,000 seconds; the 120 seconds of tolerance cover the time between making
  // the certificate and this check.
  EXPECT_NEAR(static_cast<double>(unixExpiry), static_cast<double>(now + 30 * 86400), 120.0);
  EXPECT_TRUE(cert.IsTimeValid());
}

TEST_F(CertificateStoreTest, OperationsWithoutAnOpenStoreGive140) {
  CUT_CertificateStore store;
  store.CloseStore();
  // A real certificate is used so that 140 can only come from the store not being open. The
  // deletion has to stay the last call to use it, because it empties the wrapper.
  CUT_Certificate cert = leaf.Certificate();
  EXPECT_EQ(store.LoadCertificates(), 140);
  EXPECT_EQ(store.CertificateAt(0, cert), 140);
  EXPECT_EQ(store.FindCertificate(cert, "", CUT_CertificateStore::FindType::kAny), 140);
  EXPECT_EQ(store.FindByIssuerAndSerial(cert, "Test Root", "01"), 140);
  EXPECT_EQ(store.AddCertificate(cert), 140);
  EXPECT_EQ(store.DeleteCertificate(cert), 140);
  EXPECT_EQ(cert.GetContext(), nullptr);  // gives it up in any case
  EXPECT_FALSE(store.StoreName().has_value());
}

TEST_F(CertificateStoreTest, OpeningStores) {
  struct Row {
    const char* name;
    uint32_t flags;
    int expected;
  };
  // Opening does not create a store, and a name that would lead out of the location's folder is
  // refused with the same code as an unknown one.
  const Row rows[] = {
      {"MY", CERT_SYSTEM_STORE_LOCAL_MACHINE, 0},
      {"root", CERT_SYSTEM_STORE_CURRENT_USER, 0},
      {"WEB", CERT_SYSTEM_STORE_CURRENT_USER, 121},  // not there
      {"MY", 0x40000, 121},                          // a location without stores here
      {"../MY", CERT_SYSTEM_STORE_LOCAL_MACHINE, 121},
      {"", CERT_SYSTEM_STORE_LOCAL_MACHINE, 121},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CUT_CertificateStore store;
    EXPECT_EQ(store.OpenStore(row.name, row.flags), row.expected);
    // A failed opening leaves the store without a name, just as before the call.
    EXPECT_EQ(store.StoreName().has_value(), row.expected == 0);
    if (row.expected == 0) {
      // The name comes back as the caller spelled it: "root" stays in lower case, although
      // ListSystemStores reports that store as "ROOT".
      EXPECT_EQ(*store.StoreName(), row.name);
      EXPECT_EQ(store.StoreLocation(), row.flags);
    }
  }
}

TEST_F(CertificateStoreTest, AddFindAndDeleteCertificates) {
  CUT_CertificateStore store;
  ASSERT_EQ(store.OpenStore("MY", CERT_SYSTEM_STORE_LOCAL_MACHINE), 0);
  ASSERT_EQ(store.AddCertificate(leaf.Certificate()), 0);
  // Built from the certificate alone, so this entry is stored without a private key, unlike the
  // leaf.
  ASSERT_EQ(store.AddCertificate(
                CUT_Certificate(CertificateContext::Make(net::ShareX509(ca.cert.get())))),
            0);
  ASSERT_EQ(store.AddCertificate(leaf.Certificate()), 0);  // replaces the identical one
  ASSERT_EQ(store.LoadCertificates(), 0);
  ASSERT_EQ(store.CertificateCount(), 2);

  const std::string thumbprint = net::Thumbprint(leaf.cert.get());
  const auto folder = net::StoreFolder(net::StoreLocation::kLocalMachine, "MY");
  struct stat st {};
  ASSERT_EQ(::stat(net::KeyFile(folder, thumbprint).c_str(), &st), 0);
  // The mask drops the file type bits. What is left has to be 0600, so that only the owner can
  // read the private key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // With two certificates the valid indexes are 0 and 1. Index 2 gives 1 and has to leave the
  // certificate already held by the caller in place.
  CUT_Certificate held = leaf.Certificate();
  EXPECT_EQ(store.CertificateAt(2, held), 1);
  EXPECT_EQ(held.GetContext()->thumbprint, thumbprint);  // unchanged

  CUT_Certificate found;
  ASSERT_EQ(
      store.FindCertificate(found, "EXAMPLE", CUT_CertificateStore::FindType::kSubjectContains), 0);
  EXPECT_EQ(found.GetContext()->thumbprint, thumbprint);
  EXPECT_TRUE(found.GetContext()->HasPrivateKey());
  // The hit is passed back in, so the search goes on behind it and finds nothing more. The failed
  // search leaves found as it was, which the deletion further down relies on.
  EXPECT_EQ(
      store.FindCertificate(found, "EXAMPLE", CUT_CertificateStore::FindType::kSubjectContains), 1);
  // Two hits are expected before the search ends with 1: the leaf, and the CA, which issued
  // itself.
  CUT_Certificate issued;
  EXPECT_EQ(
      store.FindCertificate(issued, "test root", CUT_CertificateStore::FindType::kIssuerContains),
      0);
  EXPECT_EQ(
      store.FindCertificate(issued, "test root", CUT_CertificateStore::FindType::kIssuerContains),
      0);
  EXPECT_EQ(
      store.FindCertificate(issued, "test root", CUT_CertificateStore::FindType::kIssuerContains),
      1);

  CUT_Certificate bySerial;
  const std::string serial = leaf.Certificate().SerialText();
  EXPECT_EQ(store.FindByIssuerAndSerial(bySerial, "Test Root", serial), 0);
  EXPECT_EQ(bySerial.GetContext()->thumbprint, thumbprint);
  // Here the issuer has to match in full; a part of it, enough for kIssuerContains, finds nothing.
  EXPECT_EQ(store.FindByIssuerAndSerial(bySerial, "Test Roo", serial), 1);

  // Removes both files and empties the wrapper. The count drops to 1 without another
  // LoadCertificates.
  EXPECT_EQ(store.DeleteCertificate(found), 0);
  EXPECT_EQ(found.GetContext(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(net::CertificateFile(folder, thumbprint)));
  EXPECT_FALSE(std::filesystem::exists(net::KeyFile(folder, thumbprint)));
  EXPECT_EQ(store.CertificateCount(), 1);
  // With the store open, an empty wrapper gives 1 instead of the 140 of a closed store.
  CUT_Certificate none;
  EXPECT_EQ(store.DeleteCertificate(none), 1);
}

// A server certificate made again under the same subject is the one served; one without its key
// is passed over.
TEST_F(CertificateStoreTest, TheNewestMatchingCertificateWithAKeyIsFound) {
  CUT_CertificateStore store;
  ASSERT_EQ(store.OpenStore("MY", CERT_SYSTEM_STORE_LOCAL_MACHINE), 0);
  // All three share one subject, so only their age and the presence of a key can tell them apart.
  const TestIdentity older = MakeIdentity({.commonName = "server.example", .altName = ""});
  const TestIdentity newer = MakeIdentity({.commonName = "server.example", .altName = ""});
  const TestIdentity keyless = MakeIdentity({.commonName = "server.example", .altName = ""});
  ASSERT_EQ(store.AddCertificate(older.Certificate()), 0);
  ASSERT_EQ(store.AddCertificate(newer.Certificate()), 0);
  ASSERT_EQ(store.AddCertificate(
                CUT_Certificate(CertificateContext::Make(net::ShareX509(keyless.cert.get())))),
            0);
  const auto folder = net::StoreFolder(net::StoreLocation::kLocalMachine, "MY");
  const auto now = std::filesystem::file_time_type::clock::now();
  // The ages are set by hand because files written one right after the other may be too close in
  // time to order. The keyless one is the newest at 10 seconds and has to be skipped, which leaves
  // the one of 20 seconds ahead of that of 30.
  const std::pair<const TestIdentity*, int> ages[] = {{&older, 30}, {&newer, 20}, {&keyless, 10}};
  for (const auto& [identity, secondsAgo] : ages) {
    std::filesystem::last_write_time(
        net::CertificateFile(folder, net::Thumbprint(identity->cert.get())),
        now - std::chrono::seconds(secondsAgo));
  }
  const CertificateContextRef found = CUT_CertificateStore::FindWithPrivateKey(
      net::StoreLocation::kLocalMachine, "MY", "server.example",
      CUT_CertificateStore::FindType::kSubjectContains);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->thumbprint, net::Thumbprint(newer.cert.get()));
}

TEST_F(CertificateStoreTest, ListSystemStoresNamesEveryStoreOfTheLocation) {
  // Creates the extra folder for the current user only, so the machine's list further down still
  // has 4 names.
  ASSERT_TRUE(net::OpenStoreFolder(net::StoreLocation::kCurrentUser, "WEB", true));
  CUT_StringList list;
  // This entry has to be gone afterwards: the list is emptied before it is filled, and also when
  // the call fails. Success is 1 here and failure 0, the reverse of the store's own methods.
  list.AddEntry("old");
  ASSERT_EQ(ListSystemStores(list, CERT_SYSTEM_STORE_CURRENT_USER), 1);
  std::vector<std::string> names;
  for (int i = 0; i < list.EntryCount(); ++i) names.push_back(*list.EntryText(i));
  EXPECT_EQ(names, (std::vector<std::string>{"MY", "ROOT", "TRUST", "CA", "WEB"}));

  ASSERT_EQ(ListSystemStores(list, CERT_SYSTEM_STORE_LOCAL_MACHINE), 1);
  EXPECT_EQ(list.EntryCount(), 4);
  EXPECT_EQ(ListSystemStores(list, 0x40000), 0);
  EXPECT_EQ(list.EntryCount(), 0);
  // Naming another host is refused even with a valid location.
  EXPECT_EQ(ListSystemStores(list, CERT_SYSTEM_STORE_LOCAL_MACHINE, "otherhost"), 0);
}

}  // namespace
}  // namespace kest::test::tls
