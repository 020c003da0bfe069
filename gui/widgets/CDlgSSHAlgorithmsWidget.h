#pragma once

#include <QDialog>
#include <QListWidget>
#include <string>

#include "gui/model/CDlgSSHAlgorithms.h"

class DialogPrompter;

// An algorithm list of the SSH/SFTP settings: list box, "&Add", "&Delete", "&Clear" (ids of the
// kind), the note, OK 1, Cancel 2. "&Add" runs CDlgSSHAlgorithmSelectWidget. Its objectName is
// the kind's list class ("CDlgSSHDHkeys").
class CDlgSSHAlgorithmsWidget : public QDialog {
public:
  CDlgSSHAlgorithmsWidget(const SshAlgorithmKind& kind, DialogPrompter& prompter, std::string& code,
                          QWidget* parent = nullptr);

private:
  void Refresh();

  CDlgSSHAlgorithms model_;
  QListWidget* list_;
};
