#pragma once

#include <QDialog>
#include <functional>

#include "gui/model/CDlgBanOther.h"

class CDlgBanAllow;
class CRegFuncSrvr;
class DialogPrompter;

// Opens the ban list of that type (CDlgBanList::kServerBans or kTempBans) over `parent`.
using BanListOpener = std::function<void(int listType, QWidget* parent)>;

// The other options of the access rules ("Other options", 302): "&Import" 1554, the hidden
// "&Export" 1094 (no action), "&Delete all" 1242, "Server banned" 1508, "Temp banned" 1407,
// "Reverse lookup" 1464, OK 1, Cancel 2. Without an opener the two ban list buttons are off.
class CDlgBanOtherWidget : public QDialog {
public:
  CDlgBanOtherWidget(CDlgBanAllow& rules, CRegFuncSrvr& store, DialogPrompter& prompter,
                     BanListOpener banLists, QWidget* parent = nullptr);

  [[nodiscard]] CDlgBanOther& Model() { return model_; }

private:
  CDlgBanOther model_;
};
