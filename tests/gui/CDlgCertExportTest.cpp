/*
 * Exports the public half of a saved host key through CDlgCertExport and checks the result with
 * ssh-keygen, so the files are judged by another program's reading of them. The second test runs a
 * table of failures and checks the message, the return value and that no file appears. Both feed
 * the save path through prompter_.saveFiles and read messages from prompter_.shown.
 */
#include <gtest/gtest.h>

#include <string>

#include "GuiTestSupport.h"
#include "SshDialogTestSupport.h"
#include "gui/model/CDlgCertExport.h"

namespace {

using namespace ssh_dialog_test;
using CDlgCertExportTest = GuiStoreTest;

TEST_F(CDlgCertExportTest, BothFormatsReadBackWithSshKeygen) {
  const std::filesystem::path key = home_.path() / "00000005.ecdsa";
  SaveKey(ssh::kKeyEcdsa, 384, key, "pass-phrase");
  // The expected key comes from ssh-keygen reading the private file, cut to type and key data so
  // that comments do not disturb the comparison.
  const std::string reference = KeyAndType(KeygenPublicLine(key, "pass-phrase"));
  for (const int format : {CDlgCertExport::kOpenSsh, CDlgCertExport::kRfc4716}) {
    SCOPED_TRACE(format);
    const std::filesystem::path out = home_.path() / ("export" + std::to_string(format));
    CDlgCertExport dialog{key.string(), "pass-phrase", ssh::kKeyEcdsa, format};
    prompter_.shown.clear();
    prompter_.saveFiles = {out.string()};
    EXPECT_TRUE(dialog.OnExport(prompter_));
    EXPECT_EQ(prompter_.shown, std::vector<std::string>{"Public key exported..."});
    const std::string text = FileText(out);
    if (format == CDlgCertExport::kRfc4716) {
      // rfind with position 0 can match only at the start, which makes this a prefix test that
      // includes the CRLF line end.
      EXPECT_EQ(text.rfind("---- BEGIN SSH2 PUBLIC KEY ----\r\n", 0), 0u);
      // The -i option turns the RFC 4716 form back into an OpenSSH line, which can then be
      // compared with the reference.
      const kest::test::ProgramRun imported =
          kest::test::RunProgram({"ssh-keygen", "-i", "-f", out});
      ASSERT_EQ(imported.status, 0) << imported.err;
      EXPECT_EQ(KeyAndType(imported.out), reference);
    } else {
      EXPECT_EQ(text, reference) << "one line, nothing added";
      const kest::test::ProgramRun listed = kest::test::RunProgram({"ssh-keygen", "-l", "-f", out});
      EXPECT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(listed.out, KeygenList(reference));
      EXPECT_NE(listed.out.find("384 SHA256:"), std::string::npos) << listed.out;
    }
  }
}

struct FailureCase {
  const char* name;
  // When false, no path is queued and the prompter has no file to give.
  bool chooseFile;
  const char* passPhrase;
  // The type the dialog is told to export. It may differ from the type in the file, and -1 means
  // that no key is in use.
  int keyType;
  bool writable;
  const char* message;  // nullptr: none
  // The expected result of OnExport. It is true for the type mismatch although nothing was
  // exported, so true alone does not mean success.
  bool ends;
};

TEST_F(CDlgCertExportTest, FailuresCreateNoFile) {
  const std::filesystem::path key = home_.path() / "00000005";
  SaveKey(ssh::kKeyRsa, 1024, key, "pass-phrase");
  const FailureCase cases[] = {
      {"no file chosen", false, "pass-phrase", ssh::kKeyRsa, true, nullptr, false},
      {"wrong pass phrase", true, "wrong-phrase", ssh::kKeyRsa, true, "Could not load server key",
       false},
      {"no key in use", true, "pass-phrase", -1, true, "Could not load server key", false},
      {"another type in the file", true, "pass-phrase", ssh::kKeyDsa, true,
       "Error converting key (30002)...", true},
      {"folder missing", true, "pass-phrase", ssh::kKeyRsa, false, "Error - 2", false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // For the unwritable case the parent folder "missing" is never created.
    const std::filesystem::path out =
        c.writable ? home_.path() / "out.pub" : home_.path() / "missing" / "out.pub";
    CDlgCertExport dialog{key.string(), c.passPhrase, c.keyType, CDlgCertExport::kOpenSsh};
    prompter_.shown.clear();
    if (c.chooseFile) prompter_.saveFiles = {out.string()};
    EXPECT_EQ(dialog.OnExport(prompter_), c.ends);
    EXPECT_EQ(prompter_.shown, c.message == nullptr ? std::vector<std::string>{}
                                                    : std::vector<std::string>{c.message});
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
