#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>

#include "gui/model/CDlgBanList.h"

class BridgeViews;
class CserverApp;
class DialogPrompter;

// The banned addresses ("Banned IPs", 32): list 1408, "Remove" 1426, OK 1, Cancel 2. Waits for
// the service run on a timer that calls the model every `tick`; Cancel ends a wait.
class CDlgBanListWidget : public QDialog {
public:
  static constexpr std::chrono::milliseconds kTick{100};

  CDlgBanListWidget(int listType, CserverApp& app, BridgeViews& bridge, DialogPrompter& prompter,
                    CDlgBanList::Clock clock = {}, std::chrono::milliseconds tick = kTick,
                    QWidget* parent = nullptr);

  [[nodiscard]] CDlgBanList& Model() { return model_; }
  // Fills the list or starts asking the service for it.
  void Start();
  void Refresh();

private:
  // Runs the timer while the model waits.
  void Follow();

  CDlgBanList model_;
  QTreeWidget* list_;
  QPushButton* remove_;
  QTimer timer_;
};

// Opens the ban list of that type modally over `parent`, filled.
void RunBanList(int listType, CserverApp& app, BridgeViews& bridge, DialogPrompter& prompter,
                QWidget* parent);
