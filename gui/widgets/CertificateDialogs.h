#pragma once

#include <QWidget>
#include <cstdint>
#include <filesystem>

class CserverApp;
class DialogPrompter;
class TextViewer;
struct CSDomain;

// The certificate dialogs as their openers run them.

// The domain dialog's "Certificate" (1092): the certificate list in select mode; a chosen
// certificate's subject name becomes the domain's "DH". True when "DH" was set.
bool RunDomainCertificateChoice(QWidget* parent, DialogPrompter& prompter,
                                const std::filesystem::path& certFolder, CSDomain& domain);

// The domain dialog's "Self signed certificate" (1244): CDlgCertProps on the domain's "C1" to
// "C7" and "DI"; on OK they take its values and "DH" its common name. True on OK.
bool RunDomainCertProps(QWidget* parent, DialogPrompter& prompter, CserverApp& app,
                        CSDomain& domain);

// The global settings' "&Certificates" (1394): the certificate list in browse mode.
void RunCertificateBrowser(QWidget* parent, DialogPrompter& prompter,
                           const std::filesystem::path& certFolder);

// The global settings' "Certificate Path" (1366): CDlgCertPath on the application's certificate
// folder; on OK the folder becomes the application's (CserverApp::SetCertDirectory). True on OK.
bool RunCertPath(QWidget* parent, DialogPrompter& prompter, CserverApp& app);

// The global settings' hidden "Ciphers" (1383).
void RunCiphers(QWidget* parent);

// Setup's "Cert Wizard" (the current user's location) and the list's "&Certificate Request":
// the request wizard; its result code (0 when the request was made).
int RunCertRequestWizard(QWidget* parent, DialogPrompter& prompter, TextViewer& viewer,
                         const std::filesystem::path& certFolder, uint32_t storeFlags);

// Setup's "Cert Install".
void RunCertificateInstall(QWidget* parent, DialogPrompter& prompter);
