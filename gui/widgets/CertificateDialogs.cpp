/*
 * Runs the certificate dialogs modally and turns each outcome into a plain return value for the
 * caller. Each dialog lives on the stack for one call, so results are copied out before the
 * function returns. Where a caller's object is to be updated, that happens here only after the
 * dialog was accepted.
 */
#include "gui/widgets/CertificateDialogs.h"

#include "gui/model/CDlgCertPath.h"
#include "gui/widgets/CDlgCertPathWidget.h"
#include "gui/widgets/CDlgCertPropsWidget.h"
#include "gui/widgets/CDlgCiphersWidget.h"
#include "gui/widgets/CUT_CertRequestWizardWidget.h"
#include "gui/widgets/CUT_CertificateInstallDlgWidget.h"
#include "gui/widgets/CUT_CertificateListDlgWidget.h"
#include "gui/widgets/DesktopTextViewer.h"
#include "records/CSDomain.h"

std::optional<std::string> RunCertificateSelect(QWidget* parent, DialogPrompter& prompter,
                                                const std::filesystem::path& certFolder) {
  // Declared before the dialog so that it is destroyed after it.
  DesktopTextViewer viewer;
  CUT_CertificateListDlgWidget dialog(prompter, viewer, certFolder, CUT_CertificateListDlg::kSelect,
                                      parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const CUT_Certificate& chosen = dialog.Model().chosen;
  // The dialog can be accepted with no certificate chosen; that counts as no result, just like a
  // cancel.
  if (chosen.GetContext() == nullptr) return std::nullopt;
  return chosen.SubjectDisplayName();
}

bool RunDomainCertProps(QWidget* parent, DialogPrompter& prompter, CserverApp& app,
                        CSDomain& domain) {
  CDlgCertPropsWidget dialog(prompter, app, domain, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  dialog.Model().StoreToDomain(domain);
  return true;
}

bool RunCertificateBrowser(QWidget* parent, DialogPrompter& prompter,
                           const std::filesystem::path& certFolder) {
  DesktopTextViewer viewer;
  CUT_CertificateListDlgWidget dialog(prompter, viewer, certFolder, CUT_CertificateListDlg::kBrowse,
                                      parent);
  return dialog.exec() == QDialog::Accepted;
}

bool RunCertPath(QWidget* parent, DialogPrompter& prompter, std::string& folder) {
  // The dialog edits this copy, so a cancel leaves the caller's folder as it was.
  CDlgCertPath path{folder};
  CDlgCertPathWidget dialog(path, prompter, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  folder = path.folder;
  return true;
}

bool RunCiphers(QWidget* parent) {
  CDlgCiphersWidget dialog(parent);
  return dialog.exec() == QDialog::Accepted;
}

int RunCertRequestWizard(QWidget* parent, DialogPrompter& prompter, TextViewer& viewer,
                         const std::filesystem::path& certFolder, uint32_t storeFlags) {
  CUT_CertRequestWizardWidget wizard(prompter, viewer, certFolder, storeFlags, parent);
  // The dialog's own return value is ignored, because the model's result code tells the caller how
  // the request ended.
  wizard.exec();
  return wizard.Model().ResultCode();
}

void RunCertificateInstall(QWidget* parent, DialogPrompter& prompter) {
  CUT_CertificateInstallDlgWidget dialog(prompter, parent);
  dialog.exec();
}
