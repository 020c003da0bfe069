#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class CserverApp;
class DialogPrompter;
class TextViewer;
struct CSDomain;

// The certificate dialogs as their openers run them.

// The domain dialog's "Certificate" (1092, CDlgDomain::CertificatePicker): the certificate list
// in select mode; the chosen certificate's subject name (the domain's "DH"), nullopt when the list
// was cancelled or none was chosen.
std::optional<std::string> RunCertificateSelect(QWidget* parent, DialogPrompter& prompter,
                                                const std::filesystem::path& certFolder);

// The domain dialog's "Self signed certificate" (1244, CDlgDomain::RecordEditor): CDlgCertProps on
// the domain's "C1" to "C7" and "DI"; on OK they take its values and "DH" its common name. True on
// OK.
bool RunDomainCertProps(QWidget* parent, DialogPrompter& prompter, CserverApp& app,
                        CSDomain& domain);

// The global settings' "&Certificates" (1394, a CDlgGlobal::Opener): the certificate list in
// browse mode; true when it ended with OK.
bool RunCertificateBrowser(QWidget* parent, DialogPrompter& prompter,
                           const std::filesystem::path& certFolder);

// The global settings' "Certificate Path" (1366, CDlgGlobal::CertPathEditor): CDlgCertPath on
// `folder`; on OK `folder` holds the chosen one (CDlgGlobal applies it with
// CserverApp::SetCertDirectory). True on OK.
bool RunCertPath(QWidget* parent, DialogPrompter& prompter, std::string& folder);

// The global settings' hidden "Ciphers" (1383): the empty cipher list; true when it ended with OK.
bool RunCiphers(QWidget* parent);

// Setup's "Cert Wizard" (the current user's location) and the list's "&Certificate Request":
// the request wizard; its result code (0 when the request was made).
int RunCertRequestWizard(QWidget* parent, DialogPrompter& prompter, TextViewer& viewer,
                         const std::filesystem::path& certFolder, uint32_t storeFlags);

// Setup's "Cert Install".
void RunCertificateInstall(QWidget* parent, DialogPrompter& prompter);
