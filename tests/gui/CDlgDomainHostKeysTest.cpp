#include "gui/model/CDlgDomainHostKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "GuiTestSupport.h"
#include "gui/model/CDlgDomain.h"
#include "ssh/transport/CSSHKeyPair.h"

namespace {

constexpr const char* kOld = "old pass phrase";

// A domain whose RSA and ECDSA host keys are saved under kOld; a new "DI" comes through the SSH
// settings dialog.
class CDlgDomainHostKeysTest : public GuiStoreTest {
protected:
  void SetUp() override {
    GuiStoreTest::SetUp();
    dialog_ = std::make_unique<CDlgDomain>(*store_, prompter_, home_.path() / "certs");
    dialog_->domainId = kDomain;
    base_ = dialog_->HostKeyBase();
    std::filesystem::create_directories(home_.path() / "certs");
    ssh::CSSHKeyPair keys;
    ASSERT_EQ(keys.GenerateKey(ssh::kKeyRsa, 1024), 0);
    ASSERT_EQ(keys.GenerateKey(ssh::kKeyEcdsa, 256), 0);
    ASSERT_EQ(keys.SavePrivateKey(ssh::kKeyRsa, base_, kOld), 0);
    ASSERT_EQ(keys.SavePrivateKey(ssh::kKeyEcdsa, base_ + ".ecdsa", kOld), 0);
    ASSERT_EQ(keys.GetPublicKeyLine(ssh::kKeyRsa, rsaLine_), 0);
    CSDomain domain;
    domain.id = kDomain;
    ASSERT_TRUE(store_->LoadDomain(domain));
    domain.certificatePassword = kOld;
    domain.hostKeyBase = base_;
    dialog_->LoadFromRecord(domain);
  }

  void ChangePassPhrase(const std::string& passPhrase) {
    dialog_->SetSshSettingsEditor([passPhrase](CSDomain& domain) {
      domain.certificatePassword = passPhrase;
      return true;
    });
    dialog_->OnSshSettings();
    prompter_.dontAsk = {false};
  }

  static bool Loads(const std::string& file, const std::string& passPhrase) {
    ssh::CSSHKeyPair keys;
    return keys.LoadPrivateKey(file, passPhrase) == 0;
  }

  std::unique_ptr<CDlgDomain> dialog_;
  std::string base_;
  std::string rsaLine_;
};

TEST_F(CDlgDomainHostKeysTest, ANewPassPhraseReencryptsTheHostKeysBeforeOk) {
  ChangePassPhrase("new pass phrase");
  ASSERT_TRUE(dialog_->OnOK()) << (prompter_.shown.empty() ? "" : prompter_.shown.back());
  for (const std::string& file : {base_, base_ + ".ecdsa"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(Loads(file, "new pass phrase"));
    EXPECT_FALSE(Loads(file, kOld));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  ssh::CSSHKeyPair keys;
  ASSERT_EQ(keys.LoadPrivateKey(base_, "new pass phrase"), 0);
  std::string line;
  ASSERT_EQ(keys.GetPublicKeyLine(ssh::kKeyRsa, line), 0);
  EXPECT_EQ(line, rsaLine_) << "the same key";
  EXPECT_FALSE(std::filesystem::exists(base_ + ".rekey"));
}

TEST_F(CDlgDomainHostKeysTest, AKeyThatCannotTakeThePassPhraseRefusesTheSave) {
  ChangePassPhrase("abc");
  EXPECT_FALSE(dialog_->OnOK());
  ASSERT_FALSE(prompter_.shown.empty());
  EXPECT_NE(prompter_.shown.back().find("host key"), std::string::npos);
  EXPECT_TRUE(Loads(base_, kOld));
  EXPECT_TRUE(Loads(base_ + ".ecdsa", kOld));
  EXPECT_FALSE(std::filesystem::exists(base_ + ".rekey"));
}

TEST_F(CDlgDomainHostKeysTest, AnUnchangedPassPhraseLeavesTheFiles) {
  const auto written = std::filesystem::last_write_time(base_);
  EXPECT_TRUE(dialog_->OnOK());
  EXPECT_EQ(std::filesystem::last_write_time(base_), written);
  std::string error;
  EXPECT_TRUE(ReencryptHostKeys({home_.path() / "none"}, kOld, "other pass", error))
      << "no key files, nothing to do";
}

}  // namespace
