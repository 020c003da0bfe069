#pragma once

#include <string>

class CRegFuncSrvr;
class CUService;
class DialogPrompter;

// "Service": installs, updates and removes the service "KestSrvr" through the service layer. The
// service runs as the account that installs it, so the account box shows that account and no
// password exists; another account is refused with the way to get it (the systemd unit's User=).
// "user" of "Global" is written when the window closes, however it closes.
class CDlgService {
public:
  CDlgService(CRegFuncSrvr& store, DialogPrompter& prompter, CUService& service);

  // The installing account in the account box, then Refresh.
  void OnInitDialog();
  // Whether the service exists: the delete button, the create button's caption and the program
  // line.
  void Refresh();
  // "Create Service" installs the service for the account in the box; "Update Service" writes
  // its program line again. Both store the server program's path as the machine value "exe".
  void OnCreate();
  void OnDelete();
  // Writes "user", saves and sets "dbr".
  void OnClose();

  // The account of this process, which installs the service.
  [[nodiscard]] static std::string InstallingAccount();

  std::string user;
  // Shown, not edited.
  std::string programLine;
  std::string createCaption;
  bool deleteEnabled = false;

private:
  CRegFuncSrvr& store_;
  DialogPrompter& prompter_;
  CUService& service_;
};
