#pragma once

#include <cstdint>
#include <string>

class CRegFuncSrvr;
class CSUser;

// The Scripts/Commands page: the commands run after transfers, the results they must give (-111:
// any) and the notifications sent after transfers. Commands run without a shell.
class CUserPropsScript {
public:
  static constexpr size_t kMaxCommandChars = 4095;
  // The examples under the commands.
  static constexpr const char* kExamples =
      "Examples:\n"
      "/usr/bin/gzip -k \"%1\"\n"
      "/usr/bin/clamscan --no-summary \"%1\"\n"
      "/usr/local/bin/after-upload.sh \"%1\" \"%2\"\n"
      "%1 = current file, %2 = current path";

  void Load(CRegFuncSrvr& store, const CSUser& user);
  [[nodiscard]] std::string Check() const;
  void Save(CSUser& user) const;

  std::string uploadCommand;
  std::string uploadResult;
  std::string downloadCommand;
  std::string downloadResult;
  int32_t uploadNotification = 0;
  int32_t downloadNotification = 0;
  std::string uploadNotificationName;
  std::string downloadNotificationName;
};
