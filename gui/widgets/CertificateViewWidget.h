#pragma once

#include <QDialog>
#include <string>

// A certificate shown read-only: OpenSSL's text of it and its thumbprint (edit 1).
class CertificateViewWidget : public QDialog {
public:
  CertificateViewWidget(const std::string& title, const std::string& text,
                        QWidget* parent = nullptr);
};
