#pragma once

#include <QDialog>
#include <QListWidget>

#include "gui/model/CDlgSSHAlgorithmSelect.h"

// The picker of an algorithm list: list box (several entries selectable) of every row, "Select"
// 1, "Cancel" 2. Its objectName is the kind's picker class ("CDlgSSHDHKeysSelect").
class CDlgSSHAlgorithmSelectWidget : public QDialog {
public:
  explicit CDlgSSHAlgorithmSelectWidget(const SshAlgorithmKind& kind, QWidget* parent = nullptr);

  [[nodiscard]] CDlgSSHAlgorithmSelect& Model() { return model_; }

private:
  CDlgSSHAlgorithmSelect model_;
  QListWidget* list_;
};
