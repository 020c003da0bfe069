/*
 * Exercises the model behind the SSH settings of a domain, without widgets. A test fills domain_,
 * opens a dialog on it, changes its public fields or calls its handlers, and then uses OnOK
 * followed by StoreToRecord to see what reaches a copy of the record. Dialogs that the model would
 * open are passed in as callbacks, whose return value tells OK from cancel, and questions go to a
 * scripted prompter. Fingerprints are compared with those of ssh-keygen for key files made by the
 * test. domain_ outlives the single dialogs, so a loop has to set again each field its cases
 * depend on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GuiTestSupport.h"
#include "SshDialogTestSupport.h"
#include "gui/model/CDlgSSHhostkey.h"

namespace {

using namespace ssh_dialog_test;

constexpr const char* kPassPhrase = "host-pass-phrase";

class CDlgSSHhostkeyTest : public GuiStoreTest {
protected:
  // A dialog opened on `domain_`.
  std::unique_ptr<CDlgSSHhostkey> Open() {
    // LoadFromRecord has to come first, because OnInitDialog prepares what is shown from the
    // loaded values.
    auto dialog = std::make_unique<CDlgSSHhostkey>(*store_, prompter_);
    dialog->LoadFromRecord(domain_);
    dialog->OnInitDialog();
    return dialog;
  }

  // Host key files of every type below `base` (relative to the home when not absolute).
  void MakeHostKeys(const std::string& base) {
    // An absolute base is used as it stands and a relative one is placed below the home folder.
    // RSA uses the bare name, while the other types append ".dsa" or ".ecdsa" to it.
    const std::filesystem::path file = std::filesystem::path(base).is_absolute()
                                           ? std::filesystem::path(base)
                                           : home_.path() / base;
    std::filesystem::create_directories(file.parent_path());
    SaveKey(ssh::kKeyRsa, 1024, file, kPassPhrase);
    SaveKey(ssh::kKeyDsa, 1024, file.string() + ".dsa", kPassPhrase);
    SaveKey(ssh::kKeyEcdsa, 256, file.string() + ".ecdsa", kPassPhrase);
    // The record gets the base as passed in, not the resolved path, so the dialog has to resolve a
    // relative one itself.
    domain_.hostKeyBase = base;
    domain_.certificatePassword = kPassPhrase;
  }

  CSDomain domain_;
};

struct KeyBoxCase {
  int32_t type, rsa, dsa, ec;
  int rsaBox, dsaBox, ecBox;
};

// Type 0 with no kind set opens with the RSA box checked, and OK then stores RSA as 1. Type 1 with
// no kind set leaves all boxes empty. Once a kind is set, the boxes simply follow the kinds.
TEST_F(CDlgSSHhostkeyTest, KeyTypeBoxesOpenFromTheStoredKindsAndOkStoresThem) {
  const KeyBoxCase cases[] = {
      {0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 1, 1}, {1, 1, 0, 0, 1, 0, 0}};
  for (const KeyBoxCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << c.rsa << c.dsa << c.ec);
    domain_.hostKeyType = c.type;
    domain_.rsaHostKey = c.rsa;
    domain_.dsaHostKey = c.dsa;
    domain_.ecdsaHostKey = c.ec;
    auto dialog = Open();
    EXPECT_EQ(dialog->rsaBox, c.rsaBox);
    EXPECT_EQ(dialog->dsaBox, c.dsaBox);
    EXPECT_EQ(dialog->ecBox, c.ecBox);
    ASSERT_TRUE(dialog->OnOK());
    // Storing into a copy of the record keeps domain_ as the unchanged original to compare with.
    CSDomain stored = domain_;
    dialog->StoreToRecord(stored);
    EXPECT_EQ(stored.rsaHostKey, c.rsaBox);
    EXPECT_EQ(stored.dsaHostKey, c.dsaBox);
    EXPECT_EQ(stored.ecdsaHostKey, c.ecBox);
    EXPECT_EQ(stored.hostKeyType, c.type) << "\"SSHkt\" never changes here";
  }
}

// The limit counts characters, not bytes: three letters ä take six bytes and are still too short.
// Four characters are replaced and five are kept.
TEST_F(CDlgSSHhostkeyTest, OkGivesAShortPassPhraseFourteenDigits) {
  const std::pair<std::string, bool> cases[] = {
      {"", true}, {"abcd", true}, {"\xc3\xa4\xc3\xa4\xc3\xa4", true}, {"abcde", false}};
  for (const auto& [phrase, renewed] : cases) {
    SCOPED_TRACE(phrase);
    domain_.certificatePassword = phrase;
    auto dialog = Open();
    ASSERT_TRUE(dialog->OnOK());
    CSDomain stored = domain_;
    dialog->StoreToRecord(stored);
    if (!renewed) {
      EXPECT_EQ(stored.certificatePassword, phrase);
      continue;
    }
    EXPECT_EQ(stored.certificatePassword.size(), 14u);
    EXPECT_EQ(stored.certificatePassword.find_first_not_of("0123456789"), std::string::npos);
  }
}

// "asked" tells whether the warning has to appear, and "stored" is the size afterwards, which
// equals "current" when the entry is refused, cancelled or declined.
struct SizeCase {
  CDlgSSHhostkey::KeySize which;
  int32_t current;
  const char* typed;  // nullptr: the size dialog is cancelled
  bool answer;
  bool asked;
  int32_t stored;
};

TEST_F(CDlgSSHhostkeyTest, KeySizesAreTakenAfterTheWarning) {
  using K = CDlgSSHhostkey::KeySize;
  // The warning comes only for an acceptable size that differs from the current one. 8192 for RSA,
  // 1024 for EC, an empty text and "20x8" are dropped without a question, and 2048 over 2048
  // changes nothing. 3072 is asked about and taken only on Yes.
  const SizeCase cases[] = {
      {K::kRsa, 2048, "8192", true, false, 2048},  {K::kRsa, 2048, "3072", true, true, 3072},
      {K::kRsa, 2048, "3072", false, true, 2048},  {K::kRsa, 2048, "2048", true, false, 2048},
      {K::kRsa, 2048, "", true, false, 2048},      {K::kRsa, 2048, "20x8", true, false, 2048},
      {K::kRsa, 2048, nullptr, true, false, 2048}, {K::kDsa, 0, "1024", true, true, 1024},
      {K::kEc, 256, "521", true, true, 521},       {K::kEc, 256, "1024", true, false, 256},
      {K::kEc, 256, "0", true, false, 256}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.typed == nullptr ? "cancelled" : c.typed);
    auto dialog = Open();
    // A reference to the field of the chosen key type lets the same code set the size before the
    // call and check it afterwards.
    int32_t& bits = c.which == K::kRsa   ? dialog->rsaBits
                    : c.which == K::kDsa ? dialog->dsaBits
                                         : dialog->ecBits;
    bits = c.current;
    prompter_.shown.clear();
    prompter_.yesNo = {c.answer};
    std::string shownSize;
    // -1 is neither of the two expected values, so a callback that was not run fails the check
    // below.
    int ec = -1;
    // The callback plays the size dialog: it notes what the dialog would show, then either cancels
    // or passes the typed text to OnOK.
    dialog->OnKeySize(c.which, [&](CDlgCertSSHProps& props) {
      shownSize = props.sizeText;
      ec = props.ec;
      if (c.typed == nullptr) return false;
      props.OnOK(c.typed);
      return true;
    });
    // A size of 0 means none is set and is shown as an empty text.
    EXPECT_EQ(shownSize, c.current == 0 ? "" : std::to_string(c.current));
    EXPECT_EQ(ec, c.which == K::kEc ? 1 : 0);
    EXPECT_EQ(prompter_.shown.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(bits, c.stored);
    prompter_.yesNo.clear();
  }
}

// The match is by prefix: "4" finds the third RSA entry, and an empty text matches the first entry
// because every text begins with it. No match gives -1, as for 3072, which can still be typed. EC
// has its own list, so "2048" is not found there.
TEST(CDlgCertSSHPropsTest, TheSizeListSelectsTheFirstEntryBeginningWithTheSize) {
  const std::tuple<int, const char*, int> cases[] = {
      {0, "2048", 1}, {0, "4", 2}, {0, "3072", -1}, {0, "", 0}, {1, "384", 1}, {1, "2048", -1}};
  for (const auto& [ec, size, entry] : cases) {
    CDlgCertSSHProps props;
    props.ec = ec;
    props.sizeText = size;
    EXPECT_EQ(props.InitialEntry(), entry) << size;
  }
}

struct PortCase {
  const char* text;
  bool accepted;
  // Compared only for accepted texts; the 0 in refused rows is a filler.
  int32_t port;
  const char* list;
};

// A single number goes to sshPort and leaves the list empty. A text with commas goes to sshPorts
// as typed, and sshPort keeps its old value: the list from 1 to 10 still leaves 22, not 1. Ten
// ports are the limit, and blanks, empty parts, signs and numbers outside 1 to 65535 are refused.
TEST_F(CDlgSSHhostkeyTest, PortTextsAreCheckedAndStored) {
  const PortCase cases[] = {
      {"2222", true, 2222, ""},
      {"22,2222", true, 22, "22,2222"},
      {"22, 2200", false, 0, ""},
      {"1,2,3,4,5,6,7,8,9,10", true, 22, "1,2,3,4,5,6,7,8,9,10"},
      {"1,2,3,4,5,6,7,8,9,10,11", false, 0, ""},
      {",21", false, 0, ""},
      {"21,", false, 0, ""},
      {"", false, 0, ""},
      {"0", false, 0, ""},
      {"65536", false, 0, ""},
      {"22,abc", false, 0, ""},
      {"-22", false, 0, ""},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The record is set back in each pass, so the dialog opens with "22" whatever the case before
    // it did.
    domain_.sshPort = 22;
    domain_.sshPorts = "";
    auto dialog = Open();
    EXPECT_EQ(dialog->portText, "22");
    dialog->portText = c.text;
    prompter_.shown.clear();
    ASSERT_EQ(dialog->OnOK(), c.accepted);
    if (!c.accepted) {
      // A refusal shows exactly one message, and it has to name the field.
      ASSERT_EQ(prompter_.shown.size(), 1u);
      EXPECT_NE(prompter_.shown[0].find("\"SSH Port\""), std::string::npos);
      continue;
    }
    CSDomain stored = domain_;
    dialog->StoreToRecord(stored);
    EXPECT_EQ(stored.sshPort, c.port);
    EXPECT_EQ(stored.sshPorts, c.list);
  }
  domain_.sshPorts = "22,2222";
  EXPECT_EQ(Open()->portText, "22,2222") << "a list shows instead of the port";
}

// Codes 1 to 4 open as list entries and 1252 as a number, while 0 and 7 show nothing. On the way
// back a chosen entry stores its index and a typed number stores itself, so "437" gives 437. "abc"
// is no number and leaves the old code 3.
TEST_F(CDlgSSHhostkeyTest, EncodingShowsEntriesOrACodePageAndTakesItBack) {
  struct Case {
    int32_t code;
    int entry;
    const char* text;
    EncodingChoice typed;
    int32_t stored;
  };
  const Case cases[] = {
      {1, 1, "UTF8", {"Unicode-ACP", 3}, 3},
      {0, -1, "", {"", -1}, 0},
      {7, -1, "", {"7", -1}, 7},
      {1252, -1, "1252", {"1252", -1}, 1252},
      {2, 2, "UTF8-ACP", {"437", -1}, 437},
      {3, 3, "Unicode-ACP", {"abc", -1}, 3},
      {4, 4, "ACP-UTF8", {"None (ansi)", 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    domain_.sshCharsetMode = c.code;
    auto dialog = Open();
    EXPECT_EQ(dialog->encodingChoice.entry, c.entry);
    EXPECT_EQ(dialog->encodingChoice.text, c.text);
    dialog->encodingChoice = c.typed;
    ASSERT_TRUE(dialog->OnOK());
    CSDomain stored = domain_;
    dialog->StoreToRecord(stored);
    EXPECT_EQ(stored.sshCharsetMode, c.stored);
  }
}

TEST_F(CDlgSSHhostkeyTest, OkCopiesTheEditedValuesAndLeavesTheRest) {
  domain_.sftpV4 = 1;
  domain_.hostKeyBase = "/keys/00000005";
  domain_.name = "main";
  domain_.kexList = "AB";
  auto dialog = Open();
  // These fields are changed in the dialog, while sftpV4, the key base, the name and the key
  // exchange list are set only in the record and must come through unchanged.
  dialog->zlib = 1;
  dialog->hideVersion = 1;
  dialog->scp = 1;
  dialog->fips = 0;
  // Code returns a reference to the list's code, so assigning to it edits the dialog directly.
  dialog->Code(SshAlgorithmList::kMac) = "CD";
  ASSERT_TRUE(dialog->OnOK());
  CSDomain stored = domain_;
  dialog->StoreToRecord(stored);
  EXPECT_EQ(stored.sshCompression, 1);
  EXPECT_EQ(stored.hideSshVersion, 1);
  EXPECT_EQ(stored.scpOn, 1);
  EXPECT_EQ(stored.fipsMode, 0);
  EXPECT_EQ(stored.kexList, "AB");
  EXPECT_EQ(stored.macList, "CD");
  EXPECT_EQ(stored.sftpV4, 1);
  EXPECT_EQ(stored.hostKeyBase, "/keys/00000005");
  EXPECT_EQ(stored.name, "main");
}

TEST_F(CDlgSSHhostkeyTest, FingerprintsEqualSshKeygensAndFollowTheKeyTypeInUse) {
  const std::string base = (home_.path() / "certs" / "00000005").string();
  MakeHostKeys(base);
  struct Case {
    int32_t type, rsa, dsa, ec;
    const char* suffix;
  };
  // The file follows the first type in use, in the order RSA, DSA, ECDSA: with DSA and ECDSA both
  // set it is the ".dsa" file. With no kind set, type 0 means RSA and type 1 means DSA.
  const Case cases[] = {{0, 0, 0, 0, ""},
                        {0, 1, 1, 1, ""},
                        {1, 0, 0, 0, ".dsa"},
                        {0, 0, 1, 1, ".dsa"},
                        {0, 0, 0, 1, ".ecdsa"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    domain_.hostKeyType = c.type;
    domain_.rsaHostKey = c.rsa;
    domain_.dsaHostKey = c.dsa;
    domain_.ecdsaHostKey = c.ec;
    auto dialog = Open();
    const std::filesystem::path file = base + c.suffix;
    EXPECT_EQ(dialog->keyFileText, file.string());
    // Each byte is two hex digits with a separator between bytes, so 16 bytes take 16 * 3 - 1 = 47
    // characters. SHA-256 takes 95 and SHA-1 takes 59.
    ASSERT_EQ(dialog->fingerprint.size(), 16u * 3 - 1) << "MD5 at opening";
    EXPECT_EQ(HexPairs(dialog->fingerprint), KeygenFingerprint(file, kPassPhrase, "md5"));
    dialog->ShowFingerprint(CDlgSSHhostkey::kSha256);
    ASSERT_EQ(dialog->fingerprint.size(), 32u * 3 - 1);
    EXPECT_EQ(dialog->fingerprint.find_first_not_of("0123456789ABCDEF:"), std::string::npos);
    EXPECT_EQ(HexPairs(dialog->fingerprint), KeygenFingerprint(file, kPassPhrase, "sha256"));
    dialog->ShowFingerprint(CDlgSSHhostkey::kSha1);
    EXPECT_EQ(dialog->fingerprint.size(), 20u * 3 - 1);
  }
}

TEST_F(CDlgSSHhostkeyTest, ARelativeKeyFileIsReadBelowTheDataFolder) {
  // The key files are written below the home folder, but the record holds only the relative name.
  // A matching fingerprint shows that the dialog looks for them there.
  MakeHostKeys("certs/00000005");
  EXPECT_EQ(HexPairs(Open()->fingerprint),
            KeygenFingerprint(home_.path() / "certs/00000005", kPassPhrase, "md5"));
}

TEST_F(CDlgSSHhostkeyTest, NoFingerprintWithoutALoadableKey) {
  MakeHostKeys((home_.path() / "certs" / "00000005").string());
  // The pairs hold copies of the base name, so the loop can overwrite domain_.hostKeyBase without
  // changing later cases. A wrong pass phrase, a missing file and an empty name must each give an
  // empty fingerprint.
  const std::pair<std::string, std::string> cases[] = {
      {domain_.hostKeyBase, "wrong pass phrase"},
      {domain_.hostKeyBase + ".missing", kPassPhrase},
      {"", ""}};
  for (const auto& [base, phrase] : cases) {
    domain_.hostKeyBase = base;
    domain_.certificatePassword = phrase;
    EXPECT_EQ(Open()->fingerprint, "") << base;
  }
  domain_.hostKeyType = 2;
  EXPECT_EQ(Open()->fingerprint, "") << "no key type in use";
}

TEST_F(CDlgSSHhostkeyTest, TheFipsHintAsksForEcOnceUntilDontAskAgain) {
  struct Case {
    int fips;
    int ecBox;
    std::optional<bool> answer;
    bool shown;
    int32_t askAfter;
  };
  // The order matters because all cases share one store. The fifth answers true, which sets
  // "askec" to 1, and the sixth has the same boxes but must stay silent for that reason. The
  // answers nullopt and false leave it at 0, so the hint comes again.
  const Case cases[] = {{0, 0, true, false, 0},        {1, 1, true, false, 0},
                        {1, 0, std::nullopt, true, 0}, {1, 0, false, true, 0},
                        {1, 0, true, true, 1},         {1, 0, true, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fips << c.ecBox << c.shown);
    auto dialog = Open();
    dialog->fips = c.fips;
    dialog->ecBox = c.ecBox;
    prompter_.shown.clear();
    prompter_.dontAsk = {c.answer};
    dialog->OnFipsClicked();
    EXPECT_EQ(
        prompter_.shown,
        c.shown
            ? std::vector<std::string>{"To enable EC algorithms, check the 'EC' host key type..."}
            : std::vector<std::string>{});
    // Reading through a newly opened store shows that the value has left the memory of store_
    // without an OK.
    EXPECT_EQ(OpenStore()->ReadInt("Global", "askec", 0), c.askAfter)
        << "kept in config.dat at once";
    prompter_.dontAsk.clear();
  }
}

TEST_F(CDlgSSHhostkeyTest, FipsOptionsCheckTheBoxForTheFirstVariant) {
  // The box is the inverse of the stored variant: variant 0 shows it checked, and unchecking it
  // stores 1. In the last case the box is unchecked too, but the cancel keeps variant 0.
  const std::tuple<int32_t, int, bool, int, int32_t> cases[] = {
      {0, 1, true, 0, 1}, {1, 0, true, 1, 0}, {0, 1, false, 0, 0}};
  for (const auto& [variant, boxShown, ok, boxTaken, stored] : cases) {
    domain_.fipsVariant = variant;
    auto dialog = Open();
    int shown = -1;
    dialog->OnFipsOptions([&](CDlgSSHFIPS& options) {
      shown = options.usePrevious;
      options.usePrevious = boxTaken;
      return ok;
    });
    EXPECT_EQ(shown, boxShown);
    EXPECT_EQ(dialog->fipsVariant, stored);
  }
}

TEST_F(CDlgSSHhostkeyTest, ListButtonsEditTheirCodeAndKeepItOnCancel) {
  domain_.cipherList = "H";
  auto dialog = Open();
  // The callback overwrites the code and then cancels. The dialog must still hold "H", so the edit
  // may not reach its own code before true is returned.
  dialog->OnEditList(SshAlgorithmList::kCipher,
                     [](const SshAlgorithmKind& kind, std::string& code) {
                       EXPECT_STREQ(kind.listClass, "CDlgCiphersSSH");
                       EXPECT_EQ(code, "H");
                       code = "NO";
                       return false;
                     });
  EXPECT_EQ(dialog->Code(SshAlgorithmList::kCipher), "H");
  dialog->OnEditList(SshAlgorithmList::kHostKey, [](const SshAlgorithmKind&, std::string& code) {
    code = "AB";
    return true;
  });
  ASSERT_TRUE(dialog->OnOK());
  CSDomain stored = domain_;
  dialog->StoreToRecord(stored);
  // The accepted host key edit reaches the record, and the cancelled cipher edit leaves the cipher
  // list as it was loaded.
  EXPECT_EQ(stored.hostKeyList, "AB");
  EXPECT_EQ(stored.cipherList, "H");
}

}  // namespace
