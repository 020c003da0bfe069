#pragma once

#include <string>

class DialogPrompter;

// "Install Certificate": installs a certification authority's reply, from a file or from pasted
// text, over the key its request left waiting.
class CUT_CertificateInstallDlg {
public:
  static constexpr int kFromFile = 1133;
  static constexpr int kFromText = 1134;

  explicit CUT_CertificateInstallDlg(DialogPrompter& prompter) : prompter_(prompter) {}

  void OnSourceChanged(int source) { this->source = source; }
  [[nodiscard]] bool FileSource() const { return source == kFromFile; }
  // "Install" is enabled while the chosen source's text is not empty.
  [[nodiscard]] bool CanInstall() const;
  // "&Browse": a chosen file replaces the file text.
  void OnBrowse();
  // "Install": true when installed (the dialog ends); a failure keeps the dialog open.
  [[nodiscard]] bool OnInstall();

  int source = kFromFile;
  std::string file;
  std::string text;

private:
  DialogPrompter& prompter_;
};
