/*
 * Passes a certificate reply, as a file path or as pasted text, to the certificate manager and
 * reports the outcome. `source` decides which of the two members counts; the other keeps its
 * content.
 */
#include "gui/model/CUT_CertificateInstallDlg.h"

#include <optional>

#include "gui/model/DialogPrompter.h"
#include "net/CUT_CertificateManager.h"

namespace {

constexpr std::string_view kCaption = "Certificate Installation";

}  // namespace

bool CUT_CertificateInstallDlg::CanInstall() const {
  return !(FileSource() ? file : text).empty();
}

void CUT_CertificateInstallDlg::OnBrowse() {
  if (const std::optional<std::string> chosen =
          prompter_.ChooseFile("Certificate Files (*.cer);;All Files (*)")) {
    file = *chosen;
  }
}

bool CUT_CertificateInstallDlg::OnInstall() {
  if (!CanInstall()) return false;
  // The second argument tells the manager whether the first is a path or the reply itself.
  if (CUT_CertificateManager().AcceptCaReply(FileSource() ? file : text, FileSource()) != 0) {
    prompter_.Message("Failed to install the certificate.", kCaption);
    return false;
  }
  prompter_.Message("Certificate was successfully installed.", kCaption);
  return true;
}
