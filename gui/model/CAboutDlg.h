#pragma once

#include <string>

// "About...": the product and version lines, the web link and "Copy".
class CAboutDlg {
public:
  void OnInitDialog();
  // What "Copy" puts on the clipboard: both lines, the build, the kernel's major and minor
  // version and the machine's hardware name.
  [[nodiscard]] std::string CopyText() const;

  std::string productLine;
  std::string versionLine;
  std::string secondLine;
  std::string copyrightLine;
  std::string webAddress;
};
