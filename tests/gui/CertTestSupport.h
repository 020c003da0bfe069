#pragma once

#include <string>
#include <vector>

#include "WidgetTestSupport.h"
#include "app/service/CserverApp.h"
#include "gui/model/CDlgCertProps.h"
#include "net/CUT_CertificateStore.h"
#include "net/CertificateFolders.h"
#include "tests/support/ChildProcess.h"

// Fills the form of CDlgCertProps: a subject in Winterthur, Zurich, CH for `commonName` and the
// password.
inline void FillCertificateForm(CDlgCertProps& dialog, const std::string& commonName,
                                const std::string& password) {
  dialog.commonName = commonName;
  dialog.email = "admin@kest.example";
  dialog.organization = "Kest AG";
  dialog.unit = "IT";
  dialog.city = "Winterthur";
  dialog.state = "Zurich";
  dialog.country = "CH";
  dialog.password = password;
}

// WidgetTest with the application object the certificate dialogs work for (its certificate
// folder "certs" in KEST_HOME) and helpers around the certificate stores.
class CertDialogTest : public WidgetTest {
protected:
  // The certificates of a store, oldest first.
  static std::vector<CertificateContextRef> StoreCertificates(net::StoreLocation location,
                                                              const std::string& store) {
    return CUT_CertificateStore::ReadFolder(net::StoreFolder(location, store));
  }
  static std::vector<CertificateContextRef> MachineMy() {
    return StoreCertificates(net::StoreLocation::kLocalMachine, "MY");
  }

  static kest::test::ProgramRun Openssl(std::vector<std::string> args,
                                        std::string_view input = {}) {
    args.insert(args.begin(), "openssl");
    return kest::test::RunProgram(args, std::chrono::seconds(60), input);
  }

  CserverApp app_{CommandLine{}};
};
