/*
 * Tests the key creation dialog's logic without widgets. PrepareCreate checks the fields and
 * yields either a job or a message, CreateKeyPair writes the two files from that job alone, and
 * FinishCreate turns its result into a message and tells whether the dialog may close. The
 * finished keys are read back with ssh-keygen, so the check doesn't depend on the code that wrote
 * them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "GuiTestSupport.h"
#include "SshDialogTestSupport.h"
#include "gui/model/CDlgGenCerts.h"
#include "platform/AtomicFile.h"

namespace {

using namespace ssh_dialog_test;
using CDlgGenCertsTest = GuiStoreTest;

TEST_F(CDlgGenCertsTest, OpensWith2048AndRefusesFoldersThatAreNotAbsoluteAndExisting) {
  CDlgGenCerts dialog;
  EXPECT_EQ(dialog.bitsText, "2048");
  EXPECT_EQ(dialog.privateName, "priv");
  EXPECT_EQ(dialog.publicName, "pub");
  const std::string file = (home_.path() / "file").string();
  ASSERT_EQ(platform::WriteFileAtomically(file, "x"), 0);
  // The four folders fail for different reasons: empty, relative, absolute but missing, and
  // existing but a plain file. All of them lead to the same message.
  for (const std::string& folder :
       {std::string(), std::string("keys"), (home_.path() / "missing").string(), file}) {
    SCOPED_TRACE(folder);
    dialog.outputFolder = folder;
    // Messages pile up in the prompter, so the exact comparison below needs an empty list in each
    // round.
    prompter_.shown.clear();
    EXPECT_FALSE(dialog.PrepareCreate(prompter_).has_value());
    EXPECT_EQ(prompter_.shown,
              std::vector<std::string>{
                  "\"Output path/folder:\" must be an existing folder given by its full path."});
  }
  // The prompter hands out this folder as the user's choice when ChooseFolder asks.
  prompter_.folders = {home_.path().string()};
  dialog.ChooseFolder(prompter_);
  EXPECT_EQ(dialog.outputFolder, home_.path().string());
  const std::optional<CDlgGenCerts::Job> job = dialog.PrepareCreate(prompter_);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->privatePath, (home_.path() / "priv").string());
  EXPECT_EQ(job->publicPath, (home_.path() / "pub").string());
}

TEST_F(CDlgGenCertsTest, SizesOutsideTheRangeBecome2048) {
  // A size that can't be used doesn't stop the job but becomes 2048. Both ends of the range, 1024
  // and 4096, are kept, as is 3072 between them; empty text and "abc" count as unusable.
  const std::pair<const char*, int> cases[] = {{"512", 2048}, {"8192", 2048}, {"", 2048},
                                               {"abc", 2048}, {"1024", 1024}, {"4096", 4096},
                                               {"3072", 3072}};
  CDlgGenCerts dialog;
  dialog.outputFolder = home_.path().string();
  for (const auto& [text, bits] : cases) {
    dialog.bitsText = text;
    const std::optional<CDlgGenCerts::Job> job = dialog.PrepareCreate(prompter_);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->bits, bits) << text;
  }
  // Entry 1 is DSA. Both -1, which Qt combo boxes use for no selection, and 5, which lies past the
  // list, fall back to RSA.
  const std::pair<int, int> types[] = {
      {0, ssh::kKeyRsa}, {1, ssh::kKeyDsa}, {-1, ssh::kKeyRsa}, {5, ssh::kKeyRsa}};
  for (const auto& [entry, type] : types) {
    dialog.typeEntry = entry;
    EXPECT_EQ(dialog.PrepareCreate(prompter_)->type, type) << entry;
  }
}

TEST_F(CDlgGenCertsTest, KeyPairsReadBackWithSshKeygen) {
  struct Case {
    int typeEntry;
    const char* bits;
    int rfc4716;
    const char* keygenBits;
    const char* keygenType;
  };
  // The first case asks for 512 bits but expects ssh-keygen to report 2048, so the corrected size
  // is followed into the key itself. The cases also cover both forms of the public key file.
  const Case cases[] = {{0, "512", 0, "2048", "(RSA)"}, {1, "1024", 1, "1024", "(DSA)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keygenType);
    // Each case has its own folder, so the fixed names "priv" and "pub" don't collide.
    const std::filesystem::path folder = home_.path() / c.keygenType;
    std::filesystem::create_directories(folder);
    CDlgGenCerts dialog;
    dialog.outputFolder = folder.string();
    dialog.password = "secret words";
    dialog.bitsText = c.bits;
    dialog.typeEntry = c.typeEntry;
    dialog.rfc4716 = c.rfc4716;
    const std::optional<CDlgGenCerts::Job> job = dialog.PrepareCreate(prompter_);
    ASSERT_TRUE(job.has_value());
    const int result = CDlgGenCerts::CreateKeyPair(*job);
    EXPECT_TRUE(CDlgGenCerts::FinishCreate(result, prompter_));
    EXPECT_EQ(prompter_.shown.back(), "Keys created successfully");

    struct stat info {};
    ASSERT_EQ(::stat((folder / "priv").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. ssh-keygen refuses a private
    // key that others can read, so a wider mode would also break the next step.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The public key is worked out from the private file with the password, which shows that the
    // password opens it and gives a value to compare the public file with.
    const std::string derived = KeyAndType(KeygenPublicLine(folder / "priv", "secret words"));
    const std::string pub = FileText(folder / "pub");
    if (c.rfc4716 == 0) {
      // The plain form is just the base64 text, with no key type and no line end, so the type
      // before the first space is cut from `derived` before comparing.
      EXPECT_EQ(pub.find('\n'), std::string::npos);
      EXPECT_EQ(derived.substr(derived.find(' ') + 1), pub);
    } else {
      const kest::test::ProgramRun imported =
          kest::test::RunProgram({"ssh-keygen", "-i", "-f", (folder / "pub").string()});
      ASSERT_EQ(imported.status, 0) << imported.err;
      EXPECT_EQ(KeyAndType(imported.out), derived);
    }
    const std::string listed = KeygenList(derived);
    // rfind with position 0 tests for a prefix; the added space keeps "1024" from matching a
    // longer number.
    EXPECT_EQ(listed.rfind(std::string(c.keygenBits) + " ", 0), 0u) << listed;
    EXPECT_NE(listed.find(c.keygenType), std::string::npos) << listed;
  }
}

TEST_F(CDlgGenCertsTest, FailuresShowTheKeyPairsErrorAndKeepTheDialogOpen) {
  struct Case {
    const char* name;
    const char* password;
    const char* publicName;
    const char* message;
    bool privateWritten;
  };
  // A short password is refused before anything is written. In the second case the folder
  // "missing" doesn't exist, so the public file fails after the private one was written, and that
  // file stays on disk. The empty password passes there, so the minimum of 4 characters applies
  // only when one is given.
  const Case cases[] = {
      {"short password", "abc", "pub",
       "error creating key pair - Password too short. Please enter at least 4 characters.", false},
      {"public file", "", "missing/pub", "error creating key pair - Failed to create file on disk.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = home_.path() / c.name;
    std::filesystem::create_directories(folder);
    CDlgGenCerts dialog;
    dialog.outputFolder = folder.string();
    dialog.password = c.password;
    dialog.bitsText = "1024";
    dialog.publicName = c.publicName;
    prompter_.shown.clear();
    // The folder exists, so PrepareCreate yields a job that can be dereferenced; the single
    // expected message then comes from FinishCreate.
    EXPECT_FALSE(CDlgGenCerts::FinishCreate(
        CDlgGenCerts::CreateKeyPair(*dialog.PrepareCreate(prompter_)), prompter_));
    EXPECT_EQ(prompter_.shown, std::vector<std::string>{c.message});
    EXPECT_EQ(std::filesystem::exists(folder / "priv"), c.privateWritten);
  }
}

TEST(CDlgGenCertsTextTest, Rfc4716LinesHold64CharactersWithoutAnEmptyLine) {
  // Zero bytes encode to the letter A, and 3 bytes make 4 characters. So 48 bytes fill exactly one
  // line of 64, after which no empty line may follow, and 49 bytes carry "AA==" over to a second
  // line.
  const std::pair<size_t, std::string> cases[] = {
      {3, "---- BEGIN SSH2 PUBLIC KEY ----\nAAAA\n---- END SSH2 PUBLIC KEY ----\n"},
      {48, "---- BEGIN SSH2 PUBLIC KEY ----\n" + std::string(64, 'A') +
               "\n---- END SSH2 PUBLIC KEY ----\n"},
      {49, "---- BEGIN SSH2 PUBLIC KEY ----\n" + std::string(64, 'A') +
               "\nAA==\n---- END SSH2 PUBLIC KEY ----\n"},
  };
  for (const auto& [size, text] : cases) {
    EXPECT_EQ(CDlgGenCerts::PublicKeyFileText(std::vector<uint8_t>(size, 0), true), text) << size;
  }
  EXPECT_EQ(CDlgGenCerts::PublicKeyFileText(std::vector<uint8_t>(3, 0), false), "AAAA");
}

}  // namespace
