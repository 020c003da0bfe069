/*
 * Checks how domain records are kept in the configuration store: their defaults, saving and
 * loading, the older password setting, the lists of virtual paths, refused input and the search by
 * name. The tables NumberFields and TextFields pair a field with its name in the file, and loops
 * over them cover the fields without listing them. A record's id picks its section, so id 4 is
 * kept under "Domains\4", and it has to be set before LoadDomain. SaveDomain changes the store in
 * memory and SaveConfig puts it on disk.
 */
#include "records/CSDomain.h"

#include "platform/CUT_StringList.h"
#include "store/CRegFuncSrvr.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// Every stored field of a record set to a value that differs from its default and from the
// other fields.
CSDomain FilledDomain(uint32_t id) {
  CSDomain d;
  d.id = id;
  int32_t n = 1000;
  // Counting up from 1000 gives each number its own value, so two fields stored under each other's
  // names are noticed.
  for (const CSDomain::NumberField& f : CSDomain::NumberFields()) d.*f.field = n++;
  // The field's name makes each text different, and the ";" and the non-ASCII letter must survive
  // the file as well.
  for (const CSDomain::TextField& f : CSDomain::TextFields()) d.*f.field = std::string(f.name) + " text; with \xC3\xA9";
  d.certificatePassword = "cert pass";
  d.reservedLg3 = -77;
  // The last part of the second entry contains a comma, which must not be taken for a separator.
  d.virtualPaths = {"pub,/srv/pub/,/pub", "in,/srv/in/,/a,b"};
  return d;
}

}  // namespace

TEST_F(StoreTest, NewDomainDefaults) {
  const CSDomain d;
  struct Case {
    int32_t value;
    int32_t expected;
    const char* name;
  } cases[] = {
      {d.clntOff, 1, "DCLNT"},         {d.refuseSsl3, 1, "DLS"},       {d.passwordLevel, 1, "PWC"},
      {d.sshCharsetMode, 1, "UTF8S"},  {d.fipsMode, 1, "fips"},        {d.listenBacklog, 10, "ACCNT"},
      {d.connectionLimit, 10, "DMC"},  {d.perAddressLimit, 3, "DMIP"}, {d.refuseLowPorts, 1, "DM"},
      {d.ftpPort, 21, "D6"},           {d.sshPort, 22, "DSSHP"},       {d.httpsPort, 443, "DHSP"},
      {d.idleTimeout, 600, "D8"},      {d.otpLength, 6, "otpl"},       {d.localLogTime, 1, "lgngmt"},
      {d.disabled, 0, "D4"},           {d.sshOn, 0, "DG"},             {d.logAll, 0, "L1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  int nonZero = 0;
  for (const CSDomain::NumberField& f : CSDomain::NumberFields()) nonZero += d.*f.field != 0;
  // The table above has fifteen rows with a default other than zero, so a further non-zero
  // default, not listed there, fails here.
  EXPECT_EQ(nonZero, 15);
  for (const CSDomain::TextField& f : CSDomain::TextFields()) EXPECT_EQ(d.*f.field, "") << f.name;
  EXPECT_TRUE(d.virtualPaths.empty());
}

TEST_F(StoreTest, EveryDomainFieldSurvivesSaveAndLoad) {
  auto store = OpenStore();
  const CSDomain saved = FilledDomain(4);
  ASSERT_TRUE(store->SaveDomain(saved));
  ASSERT_TRUE(store->SaveConfig());

  // A second store, opened after SaveConfig, has to take the values from the file and not from the
  // first store's memory.
  auto other = OpenStore();
  CSDomain loaded;
  loaded.id = 4;
  ASSERT_TRUE(other->LoadDomain(loaded));
  for (const CSDomain::NumberField& f : CSDomain::NumberFields()) EXPECT_EQ(loaded.*f.field, saved.*f.field) << f.name;
  for (const CSDomain::TextField& f : CSDomain::TextFields()) EXPECT_EQ(loaded.*f.field, saved.*f.field) << f.name;
  EXPECT_EQ(loaded.certificatePassword, "cert pass");
  EXPECT_EQ(loaded.reservedLg3, -77);
  EXPECT_EQ(loaded.virtualPaths, saved.virtualPaths);

  // The certificate password is stored encrypted, as upper-case hexadecimal.
  const std::string text = FileText(ConfigPath());
  EXPECT_EQ(text.find("cert pass"), std::string::npos);
  const std::string di = other->ReadString("Domains\\4", "DI");
  // 32 digits are 16 bytes, more than the 9 characters of the password.
  EXPECT_EQ(di.size(), 32u);
  EXPECT_EQ(di.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(StoreTest, LoadingAMissingDomainGivesZerosAndPasswordLevelOne) {
  auto store = OpenStore();
  // Starts from a filled record to show that a failed load overwrites the old values and does not
  // leave them in place.
  CSDomain d = FilledDomain(8);
  EXPECT_FALSE(store->LoadDomain(d));
  for (const CSDomain::NumberField& f : CSDomain::NumberFields()) {
    // These are not the defaults of a new record: a port that starts out as 21 becomes 0 here.
    EXPECT_EQ(d.*f.field, std::string_view(f.name) == "PWC" ? 1 : 0) << f.name;
  }
  for (const CSDomain::TextField& f : CSDomain::TextFields()) EXPECT_EQ(d.*f.field, "") << f.name;
  EXPECT_EQ(d.certificatePassword, "");
  EXPECT_TRUE(d.virtualPaths.empty());
}

TEST_F(StoreTest, LegacyPasswordLevelValue) {
  WriteConfig("[Domains\\1]\r\nD1=a\r\nDIPC=1\r\n[Domains\\2]\r\nD1=b\r\nDIPC=0\r\nPWC=2\r\n");
  auto store = OpenStore();
  CSDomain d;
  d.id = 1;
  ASSERT_TRUE(store->LoadDomain(d));
  // DIPC=1 without a PWC stands for level 0.
  EXPECT_EQ(d.passwordLevel, 0);
  ASSERT_TRUE(store->SaveDomain(d));
  // Saving level 0 keeps the old entry and adds PWC=0 beside it; saving level 2 below removes the
  // old entry. The 9 passed to ReadInt is a fallback that would reveal a missing value.
  EXPECT_TRUE(store->ValueExists("Domains\\1", "DIPC"));
  EXPECT_EQ(store->ReadInt("Domains\\1", "PWC", 9), 0);

  d.passwordLevel = 2;
  ASSERT_TRUE(store->SaveDomain(d));
  EXPECT_FALSE(store->ValueExists("Domains\\1", "DIPC"));
  EXPECT_EQ(store->ReadInt("Domains\\1", "PWC", 9), 2);

  // A zero "DIPC" leaves the level the record had.
  CSDomain e;
  e.id = 2;
  ASSERT_TRUE(store->LoadDomain(e));
  // The result is the 1 of a new record although the file has PWC=2, so a DIPC that is present
  // keeps PWC from being used.
  EXPECT_EQ(e.passwordLevel, 1);
}

TEST_F(StoreTest, VirtualPathLists) {
  WriteConfig("[Domains\\1]\r\nD1=a\r\n[Domains\\1\\Virt]\r\n0=a,/x/,/a\r\n1=b,/y/,/b\r\n3=d,/z/,/d\r\n");
  auto store = OpenStore();
  CSDomain d;
  d.id = 1;
  ASSERT_TRUE(store->LoadDomain(d));
  // Reading counts up from 0 and stops at the first missing number: 2 is absent, so entry 3 is not
  // loaded.
  EXPECT_EQ(d.virtualPaths, (std::vector<std::string>{"a,/x/,/a", "b,/y/,/b"}));

  d.virtualPaths = {"1,/1/,1", "2,/2/,2", "3,/3/,3", "4,/4/,4", "5,/5/,5"};
  ASSERT_TRUE(store->SaveDomain(d));
  // Going from five paths to three must remove entries 3 and 4, or the next load would bring them
  // back.
  d.virtualPaths.resize(3);
  ASSERT_TRUE(store->SaveDomain(d));
  for (const char* name : {"0", "1", "2"}) EXPECT_TRUE(store->ValueExists("Domains\\1\\Virt", name)) << name;
  for (const char* name : {"3", "4"}) EXPECT_FALSE(store->ValueExists("Domains\\1\\Virt", name)) << name;

  d.virtualPaths = {"pub,/srv/pub/,/public,x", "broken"};
  ASSERT_TRUE(store->SaveDomain(d));
  CUT_StringList list;
  // Must be gone after loading, which shows that the list is replaced and not added to.
  list.AddEntry("stale");
  EXPECT_TRUE(store->LoadVirtualPaths(list, 1));
  // "broken" has no commas to split at and is left out, so one entry remains.
  ASSERT_EQ(list.EntryCount(), 1);
  const std::string* name = nullptr;
  const std::string* path = nullptr;
  const std::string* mapped = nullptr;
  ASSERT_TRUE(list.GetEntry(0, &name, &path, &mapped));
  EXPECT_EQ(*name, "pub");
  EXPECT_EQ(*path, "/srv/pub/");
  // Only the first two commas separate, so the third part keeps its own.
  EXPECT_EQ(*mapped, "/public,x");
}

TEST_F(StoreTest, VirtualPathInputLimits) {
  CSDomain d;
  // A comma is refused in the first two parts, where it would shift the split, and accepted in the
  // last.
  EXPECT_FALSE(d.AddVirtualFolder("a,b", "/srv/", "/a"));
  EXPECT_FALSE(d.AddVirtualFolder("a", "/srv,x/", "/a"));
  EXPECT_TRUE(d.AddVirtualFolder("a", "/srv/", "/a,b"));
  EXPECT_EQ(d.virtualPaths.back(), "a,/srv/,/a,b");
  while (d.virtualPaths.size() < CSDomain::kMaxVirtualPaths) ASSERT_TRUE(d.AddVirtualPath("x,/x/,/x"));
  EXPECT_FALSE(d.AddVirtualPath("y,/y/,/y"));
  EXPECT_EQ(d.virtualPaths.size(), 199u);
}

TEST_F(StoreTest, DomainThatCannotBeStoredIsRefusedWhole) {
  auto store = OpenStore();
  CSDomain d;
  d.id = 6;
  d.name = "six";
  d.description = "euro \xE2\x82\xAC";
  EXPECT_FALSE(store->SaveDomain(d));
  // Cleared so that the next refusal can only come from the password, which at 113 characters is
  // too long.
  d.description.clear();
  d.certificatePassword = std::string(113, 'p');
  EXPECT_FALSE(store->SaveDomain(d));
  // The name "six" could have been stored, so its absence shows that a refusal happens before
  // anything is written.
  EXPECT_FALSE(store->ValueExists("Domains\\6", "D1"));
  EXPECT_FALSE(store->ConfigModified());
}

TEST_F(StoreTest, FindDomainByNameComparesExactly) {
  auto store = OpenStore();
  for (uint32_t id : {3u, 1u, 7u}) {
    CSDomain d;
    d.id = id;
    d.name = id == 7 ? "Files" : "site" + std::to_string(id);
    ASSERT_TRUE(store->SaveDomain(d));
  }
  // The result is the record's id, not its position: "Files" was saved third under id 7.
  EXPECT_EQ(store->FindDomainByName("Files"), 7);
  EXPECT_EQ(store->FindDomainByName("site1"), 1);
  EXPECT_EQ(store->FindDomainByName("files"), -1);
  EXPECT_EQ(store->FindDomainByName("nothing"), -1);
}

TEST_F(StoreTest, TheExampleSiteDomainsHaveACreationDate) {
  std::string example =
      FileText(std::filesystem::path(KEST_STORE_TEST_DIR) / "../../examples/config.dat");
  ASSERT_FALSE(example.empty());
  // Works on a copy in the test's own configuration, so the example file is not changed.
  ASSERT_EQ(platform::WriteFileAtomically(ConfigPath(), example), 0);
  auto store = OpenStore();
  const std::vector<long> ids = store->RecordIds("Domains");
  // Without this an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(ids.empty());
  for (const long id : ids) {
    CSDomain d;
    d.id = static_cast<uint32_t>(id);
    ASSERT_TRUE(store->LoadDomain(d));
    EXPECT_GT(d.created, 0) << d.name;
  }
}
