#pragma once

#include <QDialog>
#include <QListWidget>

#include "gui/model/CDlgCertDelete.h"

// "Self signed certificates" (1064): list 1397 (sorted by name, each row with its thumbprint as
// tool tip), "Select" 1399, "Delete" 1398, OK 1, Cancel 2.
class CDlgCertDeleteWidget : public QDialog {
public:
  explicit CDlgCertDeleteWidget(DialogPrompter& prompter, QWidget* parent = nullptr);

  [[nodiscard]] CDlgCertDelete& Model() { return model_; }
  // False when the store could not be opened: the dialog is not to be run.
  [[nodiscard]] bool Ready() const { return ready_; }

private:
  void Refresh();

  CDlgCertDelete model_;
  QListWidget* list_;
  bool ready_;
};
