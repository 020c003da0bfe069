#pragma once

#include <QDialog>
#include <QMenu>
#include <QTreeWidget>
#include <filesystem>

#include "gui/model/CUT_CertificateListDlg.h"

class TextViewer;

// The certificate list (146, resizable): the store tree 1678 and the certificate list 1099 on
// either side of the splitter 1101. The list's context menu offers "&Refresh", "&View", "&Delete"
// and "&Certificate Request" by CUT_CertificateListDlg::ContextMenu. Certificate requests start
// CUT_CertRequestWizardWidget (its request file in `certFolder`).
class CUT_CertificateListDlgWidget : public QDialog {
public:
  CUT_CertificateListDlgWidget(DialogPrompter& prompter, TextViewer& viewer,
                               const std::filesystem::path& certFolder, int mode,
                               QWidget* parent = nullptr);

  [[nodiscard]] CUT_CertificateListDlg& Model() { return model_; }
  // The context menu as it would open now (null when none opens); the caller owns it.
  [[nodiscard]] QMenu* MakeContextMenu();
  void done(int result) override;

protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
  void FillTree();
  void FillList();
  void DoubleClicked();

  CUT_CertificateListDlg model_;
  QTreeWidget* tree_;
  QTreeWidget* list_;
};
