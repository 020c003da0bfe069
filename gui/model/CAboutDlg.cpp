#include "gui/model/CAboutDlg.h"

#include "app/service/CserverApp.h"
#include "common/SystemInfo.h"
#include "gui/model/ProductWebAddress.h"

void CAboutDlg::OnInitDialog() {
  productLine = "Kest FTP Server " + CserverApp::GetVersionText();
  versionLine = productLine;
  secondLine.clear();
  copyrightLine = CserverApp::GetCopyrightLine();
  webAddress = ProductWebAddress();
}

std::string CAboutDlg::CopyText() const {
  int major = 0;
  int minor = 0;
  (void)GetKernelVersion(major, minor);
  return versionLine + " - " + secondLine + ", (778 - " + std::to_string(major) + "." +
         std::to_string(minor) + " - " + GetMachineName() + ")";
}
