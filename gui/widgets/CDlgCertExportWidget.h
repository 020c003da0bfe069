#pragma once

#include <QDialog>

class CDlgCertExport;
class DialogPrompter;

// The export of the server's public key ("Export server key", 299): radio buttons 1550 (OpenSSH)
// and 1552 (RFC 4716), "Export" 1, "Cancel" 2.
class CDlgCertExportWidget : public QDialog {
public:
  CDlgCertExportWidget(CDlgCertExport& model, DialogPrompter& prompter, QWidget* parent = nullptr);
};
