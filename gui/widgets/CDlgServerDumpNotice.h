#pragma once

#include <QObject>
#include <memory>

#include "app/service/CrashNotice.h"

class CRegFuncSrvr;
class CUService;
class DialogPrompter;
class SystemActions;

// The crash notice of the GUI: Post, from any thread, queues the countdown dialog
// (CDlgServerDumpWidget) onto the GUI thread and returns at once. Made on the GUI thread; the
// objects it is given outlive it.
class CDlgServerDumpNotice : public QObject, public CrashNoticeWindow {
public:
  // Restarts with the real programs and reboot; this instance ends by quitting the application.
  CDlgServerDumpNotice(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service,
                       QObject* parent = nullptr);
  CDlgServerDumpNotice(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service,
                       SystemActions& actions, QObject* parent = nullptr);
  ~CDlgServerDumpNotice() override;

  void Post(std::string title, std::string text) override;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  CUService& service_;
  std::unique_ptr<SystemActions> ownActions_;
  SystemActions& actions_;
};
