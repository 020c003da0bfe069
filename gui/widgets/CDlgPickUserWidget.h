#pragma once

#include <QDialog>
#include <QListWidget>

#include "gui/model/CDlgPickUser.h"

class CRegFuncSrvr;

// The user picker ("Select user...", 1057): list 1335, OK 1, Cancel 2.
class CDlgPickUserWidget : public QDialog {
public:
  CDlgPickUserWidget(CRegFuncSrvr& store, uint32_t domainId, QWidget* parent = nullptr);

  [[nodiscard]] CDlgPickUser& Model() { return model_; }

private:
  CDlgPickUser model_;
  QListWidget* list_;
};
