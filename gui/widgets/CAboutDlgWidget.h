#pragma once

#include <QDialog>

#include "gui/model/CAboutDlg.h"

class CCHyperLink;

// "About..." (dialog 100): the product line 1040 with the notice line under it, the read-only
// lines 1329 and 1331, "Copy" 3002 (UTF-8 text on the clipboard), OK 1 and the web link 1332.
class CAboutDlgWidget : public QDialog {
public:
  explicit CAboutDlgWidget(QWidget* parent = nullptr);

  [[nodiscard]] CAboutDlg& Model() { return model_; }
  [[nodiscard]] CCHyperLink* Link() const { return link_; }

private:
  CAboutDlg model_;
  CCHyperLink* link_;
};

// The main window's "About": the about box, modal over `parent`.
void RunAbout(QWidget* parent);
