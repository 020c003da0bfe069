/*
 * Checks that changing a domain's certificate password in CDlgDomain also re-encrypts its SSH host
 * key files, since the server opens them with that password. SetUp saves an RSA and an ECDSA key
 * under the old pass phrase, ChangePassPhrase edits the dialog's values, and OnOK does the work on
 * the files. The outcome is checked by loading the files again and by scanning a started server
 * with ssh-keyscan. A refused change has to leave the files usable with the old pass phrase.
 */
#include "gui/model/CDlgDomainHostKeys.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <string>

#include "GuiTestSupport.h"
#include "common/AddressFailures.h"
#include "gui/model/CDlgDomain.h"
#include "ssh/server/SshDomainStart.h"
#include "ssh/transport/CSSHKeyPair.h"
#include "tests/support/ChildProcess.h"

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
    // Kept to prove later that re-encryption preserved the key and did not generate a new one.
    ASSERT_EQ(keys.GetPublicKeyLine(ssh::kKeyRsa, rsaLine_), 0);
    CSDomain domain;
    domain.id = kDomain;
    ASSERT_TRUE(store_->LoadDomain(domain));
    // The dialog must know the pass phrase that the files really have, as it needs the old one to
    // open them before it can write them under the new one.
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
    // Queues the reply to the notice that OnOK shows after a change: false accepts it without
    // turning it off for later.
    prompter_.dontAsk = {false};
  }

  // The RSA host key ssh-keyscan reads from the domain's SSH server, started on the stored values
  // as a service start does ("" when it did not start).
  std::string ScannedKey() {
    CSDomain domain;
    domain.id = kDomain;
    if (!store_->LoadDomain(domain)) return "";
    domain.sshOn = 1;
    domain.address = "127.0.0.1";
    // Port 0 lets the system choose a free port; the real one is read from the listener below.
    domain.sshPort = 0;
    AddressFailures failures;
    ssh::SshDomainStartContext context;
    context.store = store_.get();
    context.failures = &failures;
    context.keyFolder = home_.path() / "keys";
    const ssh::DomainSshStart started = ssh::StartDomainSshServer(domain, context);
    if (started.server == nullptr || started.listenFailed) return "";
    const auto* address = reinterpret_cast<const sockaddr_in*>(started.server->ListenerAddress(0));
    // sin_port is in network byte order, so ntohs is needed before it is printed as a number.
    const kest::test::ProgramRun run = kest::test::RunProgram(
        {"ssh-keyscan", "-p", std::to_string(ntohs(address->sin_port)), "-t", "rsa", "127.0.0.1"});
    const size_t key = run.out.find("ssh-rsa ");
    // Cuts from the key type up to the line end, dropping the host in front: "host ssh-rsa AAAA"
    // becomes "ssh-rsa AAAA".
    return key == std::string::npos ? "" : run.out.substr(key, run.out.find('\n', key) - key);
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
  // The work file used for the exchange must be gone after success.
  EXPECT_FALSE(std::filesystem::exists(base_ + ".rekey"));
}

// Clients see the same host key after a new pass phrase is saved and the server starts again.
TEST_F(CDlgDomainHostKeysTest, TheServerKeepsItsHostKeyAcrossANewPassPhrase) {
  CSDomain stored;
  stored.id = kDomain;
  ASSERT_TRUE(store_->LoadDomain(stored));
  // SetUp gave the pass phrase and key base to the dialog only, so they are saved here for
  // ScannedKey, which loads the domain from the store.
  dialog_->StoreToRecord(stored);
  ASSERT_TRUE(store_->SaveDomain(stored));
  const std::string before = ScannedKey();
  ASSERT_FALSE(before.empty());
  // A prefix test, because the saved line may go on after the key data that the scan returns.
  ASSERT_TRUE(rsaLine_.starts_with(before)) << "the saved key is served";

  ChangePassPhrase("new pass phrase");
  ASSERT_TRUE(dialog_->OnOK());
  dialog_->StoreToRecord(stored);
  ASSERT_TRUE(store_->SaveDomain(stored));
  EXPECT_EQ(ScannedKey(), before);
}

TEST_F(CDlgDomainHostKeysTest, AKeyThatCannotTakeThePassPhraseRefusesTheSave) {
  ChangePassPhrase("abc");
  EXPECT_FALSE(dialog_->OnOK());
  ASSERT_FALSE(prompter_.shown.empty());
  EXPECT_NE(prompter_.shown.back().find("host key"), std::string::npos);
  // Both keys must still open with the old pass phrase; a change that reached only one file would
  // leave the domain with no pass phrase that fits both.
  EXPECT_TRUE(Loads(base_, kOld));
  EXPECT_TRUE(Loads(base_ + ".ecdsa", kOld));
  EXPECT_FALSE(std::filesystem::exists(base_ + ".rekey"));
}

TEST_F(CDlgDomainHostKeysTest, AnUnchangedPassPhraseLeavesTheFiles) {
  // An equal write time shows that the file was not rewritten, which loading it could not tell.
  const auto written = std::filesystem::last_write_time(base_);
  EXPECT_TRUE(dialog_->OnOK());
  EXPECT_EQ(std::filesystem::last_write_time(base_), written);
  std::string error;
  // A missing key file is skipped and does not count as an error, so a domain without host keys
  // can still change its password.
  EXPECT_TRUE(ReencryptHostKeys({home_.path() / "none"}, kOld, "other pass", error))
      << "no key files, nothing to do";
}

}  // namespace
