#pragma once

#include <string>

class DialogPrompter;

// "Certificate Path": the folder of the domains' key files and self-signed certificates.
class CDlgCertPath {
public:
  // "...": a folder chosen through the prompter replaces the text.
  void OnBrowse(DialogPrompter& prompter);
  // OK: false (after a message) keeps the dialog open; the folder must be a full path.
  [[nodiscard]] bool OnOK(DialogPrompter& prompter) const;

  std::string folder;
};
