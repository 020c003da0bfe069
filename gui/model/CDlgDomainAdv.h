#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CRegFuncSrvr;
class DialogPrompter;
struct CSDomain;

// Post-transfer commands ("Post Transfer Commands", 1065): the command after an upload and after
// a download with the return code each must give (-111: any), and the notification sent after
// each.
class CDlgDomainAdv {
public:
  static constexpr size_t kMaxCommandChars = 4095;
  static constexpr int32_t kMinReturnCode = INT32_MIN;

  // Runs the notification picker; the chosen id (0: none), nullopt when cancelled.
  using NotificationPicker = std::function<std::optional<int32_t>()>;

  void Load(const CSDomain& domain);
  void Store(CSDomain& domain) const;
  // The descriptions of the two notifications ("none" for one that does not load).
  void OnInitDialog(CRegFuncSrvr& store);
  [[nodiscard]] std::string Check() const;

  // "..." of a command (3131, 3132): a chosen program replaces the command.
  void OnChooseUploadCommand(DialogPrompter& prompter);
  void OnChooseDownloadCommand(DialogPrompter& prompter);
  // "..." of a notification (3133, 3134).
  void OnPickUploadNotification(CRegFuncSrvr& store, const NotificationPicker& picker);
  void OnPickDownloadNotification(CRegFuncSrvr& store, const NotificationPicker& picker);

  std::string uploadCommand;         // exedm
  std::string uploadResult = "0";    // exeures
  std::string downloadCommand;       // exedmd
  std::string downloadResult = "0";  // exedres
  int32_t uploadNotification = 0;    // exendul
  int32_t downloadNotification = 0;  // exenddl
  std::string uploadDescription = "none";
  std::string downloadDescription = "none";
};
