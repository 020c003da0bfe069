/*
 * Tests the model behind the domain dialog: how a CSDomain record becomes box texts and flags,
 * which values OnOK accepts, how boxes enable or clear one another, and how the record is filled
 * again. The usual path is Open, which loads a record and runs OnInitDialog, then changes to
 * public fields followed by the matching handler, then OnOK and Stored. Prompts are answered from
 * queues in prompter_, and its list of shown messages is compared. KeyWalkTest adds the option
 * that changes many users at once, run with users in the configuration file and in a database.
 */
#include "gui/model/CDlgDomain.h"

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "store/MachineRegistry.h"
#include "store/UserAdmin.h"
#include "tests/kestdb/OdbcTestSource.h"

namespace {

// The domain dialog's model on the store's domain kDomain.
class CDlgDomainTest : public GuiStoreTest {
protected:
  CDlgDomain& Open() {
    CSDomain domain;
    domain.id = kDomain;
    EXPECT_TRUE(store_->LoadDomain(domain));
    return Open(domain);
  }
  // Each call replaces dialog_, so a reference returned by an earlier Open is dangling afterwards.
  CDlgDomain& Open(const CSDomain& domain) {
    dialog_ = std::make_unique<CDlgDomain>(*store_, prompter_, home_.path() / "certs");
    dialog_->domainId = domain.id;
    dialog_->LoadFromRecord(domain);
    // Must follow LoadFromRecord, as the box texts and enabled states are worked out from the
    // loaded values.
    dialog_->OnInitDialog();
    return *dialog_;
  }
  // The record after OK.
  CSDomain Stored() const {
    // Starts from a new record, so the values a test sees come from the dialog or are the defaults
    // of CSDomain, not leftovers of the record that was opened.
    CSDomain domain;
    domain.id = kDomain;
    dialog_->StoreToRecord(domain);
    return domain;
  }

  std::unique_ptr<CDlgDomain> dialog_;
};

TEST_F(CDlgDomainTest, ANewDomainOpensWithTheDefaultsOfItsDialogs) {
  CSDomain fresh;
  fresh.id = 9;
  fresh.ipv4Only = 1;
  CDlgDomain& dialog = Open(fresh);
  // Zero is not shown alike everywhere: the send buffer's box is empty, while the passive port
  // shows "0".
  const std::pair<std::string, std::string> texts[] = {{dialog.ftpPort, "21"},
                                                       {dialog.maxConnections, "10"},
                                                       {dialog.maxPerAddress, "3"},
                                                       {dialog.sendBuffer, ""},
                                                       {dialog.passiveLow, "0"},
                                                       {dialog.https.port, "443"},
                                                       {dialog.misc.idleTimeout, "600"},
                                                       {dialog.misc.otpLength, "6"},
                                                       {dialog.advConn.acceptMaximum, "10"},
                                                       {dialog.adv.uploadResult, "0"}};
  for (const auto& [shown, expected] : texts) EXPECT_EQ(shown, expected);
  const std::pair<int, int> flags[] = {
      {dialog.ipv4, 1},        {dialog.blockBounce, 1}, {dialog.ftp.refuseSsl3, 1},
      {dialog.ftp.clntOff, 1}, {dialog.ftp.tls13, 0},   {dialog.misc.PasswordEntry(), 1}};
  for (const auto& [shown, expected] : flags) EXPECT_EQ(shown, expected);
  // The key file's name is the domain id padded with zeros to eight digits.
  EXPECT_EQ(dialog.HostKeyBase(), (home_.path() / "certs" / "00000009").string());
}

TEST_F(CDlgDomainTest, PortTextsAreCheckedAndStored) {
  // One port is stored as a number with an empty list. Several ports go into the list as typed and
  // leave the number at the loaded 990. Ten ports are accepted and eleven refused, as are blanks,
  // empty parts and numbers outside 1 to 65535.
  const struct {
    const char* text;
    bool accepted;
    int32_t port = 0;
    const char* list = "";
  } cases[] = {{"21,2121", true, 990, "21,2121"},
               {"2121", true, 2121, ""},
               {"1,2,3,4,5,6,7,8,9,10", true, 990, "1,2,3,4,5,6,7,8,9,10"},
               {",21", false},
               {"21,", false},
               {"0", false},
               {"65536", false},
               {"", false},
               {"1,2,3,4,5,6,7,8,9,10,11", false},
               {"21 ", false},
               {"21,,22", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CSDomain domain;
    domain.id = kDomain;
    // Without a base folder, OnOK would stop at that check before it reached the ports.
    domain.baseFolder = baseFolder_;
    domain.ftpPort = 990;
    CDlgDomain& dialog = Open(domain);
    EXPECT_EQ(dialog.ftpPort, "990");
    dialog.ftpPort = c.text;
    prompter_.shown.clear();
    EXPECT_EQ(dialog.OnOK(), c.accepted);
    if (!c.accepted) {
      ASSERT_EQ(prompter_.shown.size(), 1u);
      // A refusal must name the box; the rest of the message is left open.
      EXPECT_NE(prompter_.shown[0].find("\"Port\""), std::string::npos);
      continue;
    }
    const CSDomain stored = Stored();
    EXPECT_EQ(stored.ftpPort, c.port);
    EXPECT_EQ(stored.ftpPorts, c.list);
    // Opens the stored record in a new dialog, so the text has to be rebuilt from the number or
    // from the list.
    EXPECT_EQ(Open(stored).ftpPort, c.text) << "shown again as typed";
  }
}

TEST_F(CDlgDomainTest, RefusedValuesKeepTheDialogOpenNamingTheField) {
  // One character more than the 259 that the logoff message can hold. The table keeps a pointer
  // into this string, so it must outlive the loop.
  const std::string tooLong(260, 'x');
  const struct {
    // A pointer to member, which lets one loop write the bad text into a different box for each
    // case.
    std::string CDlgDomain::*member;
    const char* text;
    const char* field;
  } cases[] = {
      {&CDlgDomain::maxConnections, "0", "Max connections"},
      {&CDlgDomain::maxConnections, "32001", "Max connections"},
      {&CDlgDomain::passiveLow, "21", "PASV port range"},
      {&CDlgDomain::passiveLow, "70000", "PASV port range"},
      {&CDlgDomain::sendBuffer, "99999999999", "Send buffer size"},
      {&CDlgDomain::name, "\xC4\x80", "Domain Name"},
      {&CDlgDomain::description, "two\nlines", "Description"},
      {&CDlgDomain::logoff, tooLong.c_str(), "Logoff Message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new dialog for each case, so that one bad value cannot cause the next refusal.
    CDlgDomain& dialog = Open();
    dialog.*c.member = c.text;
    prompter_.shown.clear();
    EXPECT_FALSE(dialog.OnOK());
    ASSERT_EQ(prompter_.shown.size(), 1u);
    EXPECT_NE(prompter_.shown[0].find(std::string("\"") + c.field + "\""), std::string::npos)
        << prompter_.shown[0];
  }
  CDlgDomain& dialog = Open();
  dialog.passiveLow = "30000";
  dialog.passiveHigh = "20000";
  EXPECT_FALSE(dialog.OnOK()) << "the range's first port above its second";
  // Repairs the range, so the next refusal can come only from the lone minus sign.
  dialog.passiveHigh = "30010";
  dialog.adv.uploadResult = "-";
  EXPECT_FALSE(dialog.OnOK());
  dialog.adv.uploadResult = "-111";
  dialog.logoff = std::string(259, 'x');
  // A cleared box is accepted and stored as 0, although a typed "0" is refused for the same field
  // in the table above.
  dialog.maxConnections.clear();
  EXPECT_TRUE(dialog.OnOK()) << "259 characters fit; an empty box is 0";
  EXPECT_EQ(Stored().uploadCommandResult, -111);
  EXPECT_EQ(Stored().goodbye.size(), 259u);
  EXPECT_EQ(Stored().connectionLimit, 0);
}

TEST_F(CDlgDomainTest, OkRequiresTheBaseDirectoryAndFillsTheAddress) {
  CSDomain domain;
  domain.id = kDomain;
  CDlgDomain& dialog = Open(domain);
  // A second mistake made on purpose: only the message about the base directory may appear, which
  // shows that it is checked first.
  dialog.maxConnections = "0";
  EXPECT_FALSE(dialog.OnOK());
  EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Base directory required"})
      << "asked before any other check";
  EXPECT_EQ(dialog.FocusId(), 1220);
  dialog.maxConnections = "10";
  dialog.baseFolder = baseFolder_;
  ASSERT_TRUE(dialog.OnOK());
  // The address was empty in the record, and OnOK fills it in when the other checks have passed.
  EXPECT_EQ(dialog.address, "localhost");
  EXPECT_EQ(Stored().address, "localhost");
}

TEST_F(CDlgDomainTest, ZeroNumbersShowEmptyBoxesAndEmptyBoxesStoreZero) {
  CSDomain domain;
  domain.id = kDomain;
  domain.sendBuffer = domain.receiveBuffer = domain.connectionLimit = domain.perAddressLimit = 0;
  CDlgDomain& dialog = Open(domain);
  for (const std::string* text :
       {&dialog.sendBuffer, &dialog.receiveBuffer, &dialog.maxConnections, &dialog.maxPerAddress}) {
    EXPECT_EQ(*text, "");
  }
  // Passive ports keep a visible zero, unlike the limits and buffer sizes above.
  EXPECT_EQ(dialog.passiveLow, "0");
  EXPECT_EQ(dialog.passiveHigh, "0");
  const CSDomain stored = Stored();
  EXPECT_EQ(stored.connectionLimit, 0);
  EXPECT_EQ(stored.perAddressLimit, 0);
}

TEST_F(CDlgDomainTest, KeyAuthenticationBoxesFollowTheirRule) {
  const struct {
    int stored;
    // The expected allow and key-only boxes, whether control 1317 is enabled, and the value
    // written back. A stored 1 ticks only the first box and 2 ticks both; the unknown 7 is read as
    // 0 and is also saved as 0.
    int allow, only, forceEnabled, reloaded;
  } cases[] = {{0, 0, 0, 0, 0}, {1, 1, 0, 0, 1}, {2, 1, 1, 1, 2}, {7, 0, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    CSDomain domain;
    domain.id = kDomain;
    domain.keyAuthentication = c.stored;
    CDlgDomain& dialog = Open(domain);
    EXPECT_EQ(dialog.allowKey, c.allow);
    EXPECT_EQ(dialog.keyOnly, c.only);
    EXPECT_EQ(dialog.IsEnabled(1317), c.forceEnabled != 0);
    EXPECT_EQ(dialog.IsEnabled(1313), c.allow != 0);
    EXPECT_EQ(Stored().keyAuthentication, c.reloaded);
  }
  CSDomain domain;
  domain.id = kDomain;
  domain.keyAuthentication = 2;
  domain.passwordWithKeys = 1;
  CDlgDomain& dialog = Open(domain);
  EXPECT_TRUE(dialog.IsEnabled(1668));
  // The field is set before its handler is called, because the handler takes the new state from
  // the field.
  dialog.keyOnly = 0;
  dialog.OnKeyOnly();
  // Leaving key-only mode also clears the forced password box, which is disabled without it.
  EXPECT_EQ(dialog.forcePassword, 0);
  EXPECT_FALSE(dialog.IsEnabled(1317));
  EXPECT_FALSE(dialog.IsEnabled(1668));
  EXPECT_EQ(Stored().keyAuthentication, 1);
  // Both boxes are set to a contradiction, and allowKey wins: 0 is stored and not 2.
  dialog.keyOnly = 1;
  dialog.allowKey = 0;
  dialog.OnAllowKey();
  EXPECT_EQ(Stored().keyAuthentication, 0) << "no key-only login without key logins";
}

TEST_F(CDlgDomainTest, EnablingRules) {
  CDlgDomain& dialog = Open();
  dialog.directoryUsers = 1;
  dialog.OnDirectoryUsers();
  EXPECT_TRUE(dialog.IsEnabled(1352));
  EXPECT_TRUE(dialog.IsEnabled(1333));
  // The two sources of users exclude each other, so switching this one on clears directoryUsers
  // and disables its controls.
  dialog.systemUsers = 1;
  dialog.OnSystemUsers();
  EXPECT_EQ(dialog.directoryUsers, 0);
  EXPECT_FALSE(dialog.IsEnabled(1352));
  EXPECT_TRUE(dialog.IsEnabled(1263));

  // All four are set beforehand, so the zeros checked below must come from OnDisableFtp and not
  // from the defaults.
  dialog.ftp.tlsRequired = dialog.ftp.forceSsl3 = dialog.ftp.tlsOff = dialog.ftp.implicitTls = 1;
  dialog.ftpOff = 1;
  dialog.OnDisableFtp();
  dialog.sshOn = 1;
  dialog.OnSsh();
  for (const int id : {1289, 1363, 1284}) EXPECT_FALSE(dialog.IsEnabled(id)) << id;
  for (const int value :
       {dialog.ftp.tlsRequired, dialog.ftp.forceSsl3, dialog.ftp.tlsOff, dialog.ftp.implicitTls}) {
    EXPECT_EQ(value, 0);
  }
  dialog.disabled = 1;
  dialog.OnDisableDomain();
  for (const int id : {1206, 1219, 1311, 1334, 1431, 1315})
    EXPECT_FALSE(dialog.IsEnabled(id)) << id;
  // These stay usable in a disabled domain; 1 and 2 are OK and Cancel, without which the dialog
  // could not be closed.
  for (const int id : {1215, 1, 2}) EXPECT_TRUE(dialog.IsEnabled(id)) << id;
  dialog.disabled = 0;
  // Enabling the domain again must not simply enable everything. FTP is still off, so 1289 stays
  // disabled, and directoryUsers was cleared, so 1352 does too.
  dialog.OnDisableDomain();
  EXPECT_TRUE(dialog.IsEnabled(1206));
  EXPECT_FALSE(dialog.IsEnabled(1289)) << "every rule applies again";
  EXPECT_FALSE(dialog.IsEnabled(1352));
  EXPECT_FALSE(dialog.IsEnabled(1317));
  EXPECT_FALSE(dialog.IsEnabled(1418)) << "no SSH settings dialog given";
  EXPECT_EQ(dialog.changed, 1);
}

TEST_F(CDlgDomainTest, EncodingBoxTakesEntriesAndCodePages) {
  // The entry is the index in the list, or -1 when the code has none. Code 7 has neither an entry
  // nor a usable number and shows an empty box, while 1252 is shown as typed text.
  const struct {
    int code;
    int entry;
    const char* text;
  } shown[] = {{0, -1, ""}, {1, 1, "UTF8"}, {4, 4, "ACP-UTF8"}, {7, -1, ""}, {1252, -1, "1252"}};
  for (const auto& c : shown) {
    CDlgFTPSettings settings;
    settings.encoding = c.code;
    settings.OnInitDialog();
    EXPECT_EQ(settings.encodingEntry, c.entry) << c.code;
    EXPECT_EQ(settings.encodingText, c.text) << c.code;
  }
  // Each case starts from encoding 3. "1252" is taken as a code page and entry 2 gives 2, but "7"
  // and an empty box are no valid choice and leave the 3.
  const struct {
    const char* text;
    int entry;
    int code;
  } typed[] = {{"1252", -1, 1252}, {"7", -1, 3}, {"UTF8-ACP", 2, 2}, {"", -1, 3}};
  for (const auto& c : typed) {
    CDlgFTPSettings settings;
    settings.encoding = 3;
    settings.encodingText = c.text;
    settings.encodingEntry = c.entry;
    settings.OnOK();
    EXPECT_EQ(settings.encoding, c.code) << c.text;
  }
}

TEST_F(CDlgDomainTest, SymbolicLinksAskFirst) {
  for (const bool yes : {false, true}) {
    CDlgDomainMisc misc;
    // Set as if the box had just been ticked; the handler only has to take it back when the answer
    // is No.
    misc.symbolicLinks = 1;
    prompter_.yesNo = {yes};
    misc.OnSymbolicLinks(prompter_);
    EXPECT_EQ(misc.symbolicLinks, yes ? 1 : 0);
  }
}

TEST_F(CDlgDomainTest, OtherDialogsValuesRoundTripAndSubDialogCopiesWaitForOk) {
  CSDomain domain;
  domain.id = kDomain;
  int32_t next = 3;
  // Every number gets a different value, and the texts below contain their field's name, so two
  // fields swapped while loading or storing would be noticed.
  for (const CSDomain::NumberField& field : CSDomain::NumberFields()) domain.*field.field = next++;
  for (const CSDomain::TextField& field : CSDomain::TextFields()) {
    domain.*field.field = std::string("text ") + field.name;
  }
  // The running number would not survive here, since a value such as 7 is stored as 0; 2 is one
  // that comes back unchanged.
  domain.keyAuthentication = 2;
  // Rule boxes off, so the rules change no value.
  domain.disabled = domain.httpsOn = domain.sshOn = domain.ftpOff = 0;
  // Port lists have their own format, so the generated texts are replaced by valid lists.
  domain.ftpPorts = "21,22";
  domain.sshPorts = "22,2222";
  domain.httpsPorts = "443,8443";
  domain.certificatePassword = "secret pass";
  domain.virtualPaths = {"a,/srv/a/,/a/"};
  CDlgDomain& dialog = Open(domain);
  CSDomain stored = Stored();
  EXPECT_EQ(stored.hostKeyBase, dialog.HostKeyBase());
  // The dialog stores its own host key base and not the loaded one. That was checked just above,
  // so the loaded value is put back before the loops compare the fields.
  stored.hostKeyBase = domain.hostKeyBase;
  for (const CSDomain::NumberField& field : CSDomain::NumberFields())
    EXPECT_EQ(stored.*field.field, domain.*field.field) << field.name;
  for (const CSDomain::TextField& field : CSDomain::TextFields())
    EXPECT_EQ(stored.*field.field, domain.*field.field) << field.name;
  EXPECT_EQ(stored.certificatePassword, "secret pass");
  EXPECT_EQ(stored.virtualPaths, domain.virtualPaths);

  // The callback edits a copy. Returning false stands for Cancel and must throw the 99 away.
  EXPECT_FALSE(dialog.RunSubDialog<CDlgDomainBan>(
      dialog.ban,
      [](CDlgDomainBan& ban) {
        ban.failures = "99";
        return false;
      },
      true));
  EXPECT_EQ(Stored().failuresBeforeBan, domain.failuresBeforeBan) << "Cancel keeps the values";
  dialog.SetLoggingEditor([](CSDomain& record) {
    record.logAll = 77;
    return true;
  });
  // The control is enabled only because an editor has been set; EnablingRules shows the SSH
  // settings button disabled without one.
  EXPECT_TRUE(dialog.IsEnabled(1379));
  dialog.OnLogging();
  EXPECT_EQ(Stored().logAll, 77);
  dialog.SetCertPropsEditor([](CSDomain& record) {
    record.certCommonName = "files.example.com";
    return true;
  });
  dialog.OnCertProps();
  // The editor changed only the common name, and the dialog takes it over as the name of the
  // certificate to use.
  EXPECT_EQ(Stored().certificate, "files.example.com");
}

TEST_F(CDlgDomainTest, AskValuesAreAskedOnceAndReachTheFileAtOnce) {
  CDlgDomain& dialog = Open();
  dialog.directoryUsers = 1;
  // Makes OnOK show the restart notice in addition to the question about the missing base user.
  dialog.changed = 1;
  prompter_.yesNo = {false};
  EXPECT_FALSE(dialog.OnOK());
  prompter_.yesNo = {true};
  // An empty optional means that the notice was cancelled, while true accepts it and asks not to
  // see it again.
  prompter_.dontAsk = {std::optional<bool>()};
  EXPECT_FALSE(dialog.OnOK()) << "cancelled restart notice";
  // Read through another store: the answer to the first question is already in the file although
  // OnOK was refused afterwards.
  EXPECT_EQ(OpenStore()->ReadInt("Global", "askad", 0), 1);
  prompter_.shown.clear();
  prompter_.dontAsk = {true};
  EXPECT_TRUE(dialog.OnOK());
  // Only the restart notice is left, because the base user question was settled in the attempt
  // before.
  EXPECT_EQ(prompter_.shown.size(), 1u) << "no base user question again";
  EXPECT_EQ(OpenStore()->ReadInt("Global", "askdm", 0), 1);
  prompter_.shown.clear();
  EXPECT_TRUE(dialog.OnOK());
  EXPECT_TRUE(prompter_.shown.empty());
}

TEST_F(CDlgDomainTest, CancelledUserPickerClearsTheBaseUser) {
  // The user must exist before Open, which looks up the name that belongs to the stored id.
  AddUser(7, "anna");
  CSDomain domain;
  domain.id = kDomain;
  domain.templateUser = 7;
  CDlgDomain& dialog = Open(domain);
  EXPECT_EQ(dialog.baseUserName, "anna");
  // The picker returns id 0 when cancelled, and this is taken as "no base user" rather than as
  // "keep the present one".
  dialog.OnPickBaseUser([] { return std::pair<int32_t, std::string>{0, ""}; });
  EXPECT_EQ(Stored().templateUser, 0);
}

// The key option's walk over the domain's users, with users in config.dat or in a database.
class KeyWalkTest : public CDlgDomainTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    if (GetParam()) {
      ASSERT_EQ(source_.error(), "");
      std::string message;
      ASSERT_TRUE(source_.CreateUsersTable(message)) << message;
      // Written before the base SetUp, so that the store is opened with the database option
      // already on.
      WriteConfig("[Global]\r\nodbc=1\r\n");
    }
    CDlgDomainTest::SetUp();
    if (GetParam()) {
      std::string password = source_.password();
      // Encryption goes through store_, so this part has to follow the base SetUp. The value is
      // encrypted in place and then saved as ODBC3.
      ASSERT_TRUE(store_->EncryptValue(password));
      ASSERT_EQ(
          WriteMachineString(machine::kGlobal, "ODBC1", kest::test::OdbcTestSource::kDataSource),
          0);
      ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC2", source_.user()), 0);
      ASSERT_EQ(WriteMachineString(machine::kGlobal, "ODBC3", password), 0);
      // Comes after the three ODBC values, which it needs for the connection.
      ASSERT_TRUE(store_->InitUserDatabase());
    }
    const struct {
      const char* name;
      const char* keyFile;
      int noKeyNeeded;
    } users[] = {{"anna", "", 0}, {"bert", "", 0}, {"carl", "", 1}, {"dora", "/k/dora.pub", 0}};
    for (const auto& u : users) {
      CSUser user;
      user.domainId = kDomain;
      user.name = u.name;
      user.keyFile = u.keyFile;
      user.noKeyNeeded = u.noKeyNeeded;
      ASSERT_TRUE(UserAdmin(*store_).AddUser(user, 100, true).Done());
      ids_[u.name] = user.id;
    }
  }

  // Reads the user through a separate store, so a change counts only if it was saved and not
  // merely held in memory. The name must be one from SetUp, because operator[] would give an
  // unknown name the id 0.
  int NoKeyNeeded(const char* name) {
    auto reader = OpenStore();
    // The separate store needs its own database connection before it can load users from there.
    if (GetParam()) (void)reader->InitUserDatabase();
    CSUser user;
    user.id = ids_[name];
    user.domainId = kDomain;
    EXPECT_TRUE(reader->LoadUser(user));
    return user.noKeyNeeded;
  }

  kest::test::OdbcTestSource source_{kest::test::DbKind::SQLite};
  std::map<std::string, int32_t> ids_;
};

TEST_P(KeyWalkTest, SwitchingTheOptionOnMarksUsersWithoutAKeyFile) {
  CDlgDomain& dialog = Open();
  const auto on = [](CDlgKeyOpts& options) {
    options.bypass = 1;
    return true;
  };
  // The first round says No to the first question, the second says Yes and then No to the user
  // count. In both, neither the option nor a user may change.
  for (const std::deque<bool>& answers : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
    prompter_.yesNo = answers;
    dialog.OnKeyAuthOptions(on);
    EXPECT_EQ(dialog.keyBypass, 0);
    EXPECT_EQ(NoKeyNeeded("anna"), 0);
  }
  prompter_.shown.clear();
  prompter_.yesNo = {true, true};
  dialog.OnKeyAuthOptions(on);
  ASSERT_EQ(prompter_.shown.size(), 2u);
  // The two are anna and bert; carl is already marked and dora has a key file, so neither is
  // counted.
  EXPECT_EQ(prompter_.shown[1], "2 user(s) will be modified...\n\nContinue??");
  EXPECT_EQ(dialog.keyBypass, 1);
  EXPECT_EQ(NoKeyNeeded("anna"), 1);
  EXPECT_EQ(NoKeyNeeded("bert"), 1);
  EXPECT_EQ(NoKeyNeeded("dora"), 0) << "a user with a key file stays";
  EXPECT_EQ(Stored().keyBypassOption, 1);

  prompter_.shown.clear();
  prompter_.yesNo = {true, true};
  dialog.OnKeyAuthOptions([](CDlgKeyOpts& options) {
    options.bypass = 0;
    return true;
  });
  // Switching off clears the mark from all who have it: anna and bert from the step before and
  // also carl, who had it from the start.
  EXPECT_EQ(prompter_.shown[1], "3 user(s) will be modified...\n\nContinue??");
  EXPECT_EQ(NoKeyNeeded("carl"), 0);
  EXPECT_EQ(dialog.keyBypass, 0);
}

// Runs the test with false and with true, and the lambda turns these into the readable suffixes
// File and Database.
INSTANTIATE_TEST_SUITE_P(FileAndDatabase, KeyWalkTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Database" : "File"; });

}  // namespace
