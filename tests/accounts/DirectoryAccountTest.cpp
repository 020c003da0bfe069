/*
 * Runs DirectoryAccount against a live test LDAP directory and pins its login results, home
 * folders and error texts. The fixture starts a directory from kEntries under a temporary folder,
 * and its Login helper feeds LookupHome with the shared home_ and error_, so both carry over from
 * one call to the next within a test. Tests outside the fixture start their own directory because
 * they need other server options or environment variables set before the first lookup. The last
 * two tests check the escaping and URI helpers on plain strings, with no server running.
 */
#include "accounts/DirectoryAccount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "store/CRegFuncSrvr.h"
#include "tests/accounts/TestDirectory.h"
#include "tests/support/TempHome.h"

namespace {

using kest::test::TestDirectory;

// Each entry covers one lookup case: alice has a homeDirectory, bob has none, Carol has no uid and
// can be found only by cn, and the last uid holds the characters that are special in a search
// filter. Its DN writes the backslash as \5c, because a bare one would start an escape there.
const std::string kEntries =
    std::string(TestDirectory::kBaseEntries) + R"(dn: uid=alice,ou=people,dc=kest,dc=test
objectClass: inetOrgPerson
objectClass: posixAccount
cn: Alice
sn: A
uid: alice
uidNumber: 20001
gidNumber: 20001
homeDirectory: /home/alice
userPassword: AlicePw1

dn: uid=bob,ou=people,dc=kest,dc=test
objectClass: inetOrgPerson
cn: Bob
sn: B
uid: bob
userPassword: BobPw1

dn: cn=Carol,ou=people,dc=kest,dc=test
objectClass: inetOrgPerson
cn: Carol
sn: C
userPassword: CarolPw1

dn: uid=a*b(c)\5cd,ou=people,dc=kest,dc=test
objectClass: inetOrgPerson
cn: Odd
sn: O
uid: a*b(c)\d
userPassword: OddPw1
)";

constexpr const char* kAliceDn = "uid=alice,ou=people,dc=kest,dc=test";

class DirectoryAccountTest : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no lookup runs against a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(directory_.Running()); }

  int Login(std::string_view user, std::string_view password, std::string_view base = TestDirectory::kBase) {
    return accounts_.LookupHome(directory_.HostPort(), base, user, password, home_, error_);
  }

  // Declaration order matters: directory_ is built from temp_.path(), and reverse destruction ends
  // the directory before its folder goes.
  kest::test::TempHome temp_;
  TestDirectory directory_{temp_.path() / "ldap", kEntries};
  DirectoryAccount accounts_;
  std::string home_;
  std::string error_;
};

TEST_F(DirectoryAccountTest, TheRightPasswordLogsInWithTheHomeFolder) {
  EXPECT_EQ(Login("alice", "AlicePw1"), kDirectoryAccount) << error_;
  EXPECT_EQ(home_, "/home/alice");
  EXPECT_EQ(Login("bob", "BobPw1"), kDirectoryAccount) << error_;
  // home_ still held "/home/alice" from the call before, so the empty value shows that a login
  // without a homeDirectory clears it.
  EXPECT_EQ(home_, "");
  EXPECT_FALSE(accounts_.AnonymousFailed());
}

TEST_F(DirectoryAccountTest, WrongUnknownAndEmptyAreRefused) {
  struct Case {
    const char* user;
    const char* password;
  };
  // The empty password matters because LDAP treats a simple bind with a DN and no password as
  // unauthenticated, which a server may report as success. The names with * or parentheses would
  // widen or rewrite the filter if inserted unescaped: "a*" would match alice as well as the entry
  // whose password is OddPw1.
  const Case cases[] = {
      {"alice", "alicepw1"}, {"alice", ""},       {"nobody", "AlicePw1"}, {"", "AlicePw1"},
      {"*", "AlicePw1"},     {"a*", "OddPw1"},     {"alice)(uid=*", "AlicePw1"}, {"*)(uid=alice", "AlicePw1"},
      {"al\nice", "AlicePw1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Login(c.user, c.password), 0) << c.user << " / " << c.password;
    EXPECT_FALSE(error_.empty()) << c.user;
  }
}

TEST_F(DirectoryAccountTest, ANameFullOfFilterCharactersFindsOnlyItself) {
  EXPECT_EQ(Login("a*b(c)\\d", "OddPw1"), kDirectoryAccount) << error_;
  // Alice's password fails here, so the stars and parentheses did not lead the search to her
  // entry.
  EXPECT_EQ(Login("a*b(c)\\d", "AlicePw1"), 0);
}

TEST_F(DirectoryAccountTest, WithoutABaseTheServersNamingContextIsSearched) {
  EXPECT_EQ(Login("alice", "AlicePw1", ""), kDirectoryAccount) << error_;
  // The same search with a full URI in place of host:port; LookupHome takes both forms.
  EXPECT_EQ(accounts_.LookupHome(directory_.Uri(), "", "alice", "AlicePw1", home_, error_), kDirectoryAccount);
}

// FindUser takes no password, so it only tells whether the name exists. The odd name appears in
// its entry's uid but not in its cn (Odd), so that call can succeed only through the user filter.
// A lone "*" is matched literally and finds nobody.
TEST_F(DirectoryAccountTest, FindUserByCommonNameOrByTheUserFilter) {
  std::string error;
  EXPECT_EQ(accounts_.FindUser(directory_.HostPort(), "ou=people,dc=kest,dc=test", "Carol", error), kDirectoryAccount) << error;
  EXPECT_EQ(accounts_.FindUser(directory_.HostPort(), "", "alice", error), kDirectoryAccount) << error;
  EXPECT_EQ(accounts_.FindUser(directory_.HostPort(), "", "a*b(c)\\d", error), kDirectoryAccount) << error;
  EXPECT_EQ(accounts_.FindUser(directory_.HostPort(), "", "*", error), 0);
  EXPECT_EQ(accounts_.FindUser(directory_.HostPort(), TestDirectory::kBase, "nobody", error), 0);
  EXPECT_EQ(error, "AD error - No such object");
}

TEST_F(DirectoryAccountTest, AnUnreachableServerRefuses) {
  const std::string closed = "127.0.0.1:" + std::to_string(kest::test::FreeLoopbackPort());
  EXPECT_EQ(accounts_.LookupHome(closed, TestDirectory::kBase, "alice", "AlicePw1", home_, error_), 0);
  // LookupHome gives the bare LDAP text, while FindUser puts "AD error - " before the same text.
  EXPECT_EQ(error_, "Can't contact LDAP server");
  std::string error;
  EXPECT_EQ(accounts_.FindUser(closed, TestDirectory::kBase, "alice", error), 0);
  EXPECT_EQ(error, "AD error - Can't contact LDAP server");
}

TEST_F(DirectoryAccountTest, TheStoreAnswersWithTheDirectoryLoginResult) {
  CRegFuncSrvr store;
  std::string home;
  std::string error;
  EXPECT_EQ(store.LookupDirectoryHome(1, directory_.HostPort(), TestDirectory::kBase, "alice",
                                      "AlicePw1", home, &error),
            CRegFuncSrvr::kLoginDirectoryAccount)
      << error;
  EXPECT_EQ(home, "/home/alice");
  // The error pointer may be left out, as here; the empty password is refused through the store
  // too.
  EXPECT_EQ(
      store.LookupDirectoryHome(1, directory_.HostPort(), TestDirectory::kBase, "alice", "", home),
      0);
  EXPECT_EQ(store.FindDirectoryUser(directory_.HostPort(), TestDirectory::kBase, "alice"),
            CRegFuncSrvr::kLoginDirectoryAccount);
  EXPECT_EQ(store.FindDirectoryUser(directory_.HostPort(), TestDirectory::kBase, "nobody", &error),
            0);
  EXPECT_EQ(error, "AD error - No such object");
}

// With server and base both empty, the lookup falls back on LDAPURI and LDAPBASE. This holds only
// if nothing earlier in the process has used libldap, so the test needs a process of its own.
TEST(DirectoryClientConfigurationTest, AnEmptyServerTakesTheClientConfiguration) {
  kest::test::TempHome temp;
  TestDirectory directory(temp.path() / "ldap", kEntries);
  ASSERT_TRUE(directory.Running());
  // Read by libldap at its first use in this process.
  ::setenv("LDAPURI", directory.Uri().c_str(), 1);
  ::setenv("LDAPBASE", "ou=people,dc=kest,dc=test", 1);
  DirectoryAccount accounts;
  std::string home;
  std::string error;
  EXPECT_EQ(accounts.LookupHome("", "", "alice", "AlicePw1", home, error), kDirectoryAccount) << error;
  EXPECT_EQ(accounts.FindUser("", "", "alice", error), kDirectoryAccount) << error;
}

// Without anonymous search a short name cannot be turned into a DN, so "alice" fails and
// AnonymousFailed() reports it. The full DN needs no search and is bound directly, with wrong and
// empty passwords still refused.
TEST(DirectoryAnonymousTest, ADirectoryWithoutAnonymousSearchTakesTheNameAsGiven) {
  kest::test::TempHome temp;
  TestDirectory directory(temp.path() / "ldap", kEntries, {.anonymous = false});
  ASSERT_TRUE(directory.Running());
  DirectoryAccount accounts;
  std::string home;
  std::string error;
  EXPECT_EQ(accounts.LookupHome(directory.HostPort(), TestDirectory::kBase, "alice", "AlicePw1", home, error), 0);
  EXPECT_TRUE(accounts.AnonymousFailed());
  EXPECT_EQ(accounts.LookupHome(directory.HostPort(), TestDirectory::kBase, kAliceDn, "AlicePw1", home, error),
            kDirectoryAccount) << error;
  EXPECT_EQ(accounts.LookupHome(directory.HostPort(), TestDirectory::kBase, kAliceDn, "wrong", home, error), 0);
  EXPECT_EQ(accounts.LookupHome(directory.HostPort(), TestDirectory::kBase, kAliceDn, "", home, error), 0);
}

TEST(DirectoryTlsTest, LdapsWithATrustedCertificateLogsIn) {
  kest::test::TempHome temp;
  TestDirectory directory(temp.path() / "ldap", kEntries, {.tls = true});
  ASSERT_TRUE(directory.Running());
  ::setenv("LDAPTLS_CACERT", directory.CaFile().c_str(), 1);
  DirectoryAccount accounts;
  std::string home;
  std::string error;
  EXPECT_EQ(accounts.LookupHome(directory.Uri(), TestDirectory::kBase, "alice", "AlicePw1", home, error),
            kDirectoryAccount) << error;
  EXPECT_EQ(accounts.LookupHome(directory.Uri(), TestDirectory::kBase, "alice", "nope", home, error), 0);
}

TEST(DirectoryTlsTest, AnUntrustedCertificateRefuses) {
  kest::test::TempHome temp;
  TestDirectory directory(temp.path() / "ldap", kEntries, {.tls = true});
  ASSERT_TRUE(directory.Running());
  ::setenv("LDAPTLS_CACERT", "/dev/null", 1);
  // /dev/null supplies no CA certificate, so the server's chain cannot be verified and even the
  // right password gives 0.
  DirectoryAccount accounts;
  std::string home;
  std::string error;
  EXPECT_EQ(accounts.LookupHome(directory.Uri(), TestDirectory::kBase, "alice", "AlicePw1", home, error), 0);
}

TEST(DirectoryTextTest, ValuesAreEscapedForFiltersAndNames) {
  EXPECT_EQ(EscapeFilterValue("a*b(c)\\d"), "a\\2ab\\28c\\29\\5cd");
  // The explicit length 3 keeps the NUL inside the string; it must come out as \00 and not cut the
  // value short.
  EXPECT_EQ(EscapeFilterValue(std::string("x\0y", 3)), "x\\00y");
  EXPECT_EQ(EscapeFilterValue("plain name"), "plain name");
  EXPECT_EQ(EscapeDnValue("a,b+c\"d\\e<f>g;h=i"), "a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h\\=i");
  // A # or a space needs escaping only at the edges: the leading # and the final space get a
  // backslash, the inner space stays.
  EXPECT_EQ(EscapeDnValue("#x y "), "\\#x y\\ ");
  EXPECT_EQ(EscapeDnValue(" x"), "\\ x");
}

TEST(DirectoryTextTest, OnlyLoopbackServersGoWithoutTls) {
  EXPECT_EQ(DirectoryUri(""), "");
  EXPECT_EQ(DirectoryUri("dc.example.com"), "ldap://dc.example.com");
  EXPECT_EQ(DirectoryUri("ldaps://dc:636"), "ldaps://dc:636");
  EXPECT_TRUE(IsLoopbackUri("ldap://127.0.0.1:389"));
  EXPECT_TRUE(IsLoopbackUri("ldap://127.5.0.1"));
  EXPECT_TRUE(IsLoopbackUri("ldap://localhost/"));
  EXPECT_TRUE(IsLoopbackUri("ldap://[::1]:389"));
  EXPECT_TRUE(IsLoopbackUri("ldapi:///"));
  EXPECT_FALSE(IsLoopbackUri("ldap://10.0.0.1"));
  // libldap accepts several URIs separated by spaces, so one remote server in the list makes the
  // whole list not loopback.
  EXPECT_FALSE(IsLoopbackUri("ldap://127.0.0.1 ldap://dc.example.com"));
  // The host must match whole: a name that merely starts with "localhost" is remote.
  EXPECT_FALSE(IsLoopbackUri("ldap://localhost.example.com"));
  EXPECT_FALSE(IsLoopbackUri(""));
  EXPECT_FALSE(IsLoopbackUri("not a uri"));
}

}  // namespace
