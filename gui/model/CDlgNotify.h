#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "store/NotificationMail.h"

class CSNotification;
class DialogPrompter;

// One notification target ("Notification"): its mail server, account, addresses, message template
// and when it is sent, with a test send. The opener copies the record in and out.
class CDlgNotify {
public:
  static constexpr size_t kMaxDescriptionChars = 4095;
  // Authentication kinds: 1 "Auth Login", 2 "Clear Login", 3 "No Auth", 0 none chosen.
  static constexpr int32_t kAuthKinds = 3;
  // The "?" text: the template's macros.
  static constexpr const char* kMacros =
      "%1 - file\n\n%2 - path\n\n%333 - size (MB)\n\n%33 - size (KB)\n\n%3 - size (bytes)\n\n"
      "%4 - transfer time\n\n%5 - transfer type\n\n%6 - transfer status\n\n%8 - user account\n\n"
      "%OTP - OTP password (OTP only)\n\n";

  // What "Test" sends.
  struct TestMail {
    NotificationMailServer server;
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
  };

  void Load(const CSNotification& record);
  void Save(CSNotification& record) const;

  // Checks the authentication box of the record's kind.
  void OnInitDialog();
  // A click on authentication box `kind` (1 to 3), after the boxes were read: when it is now
  // checked, the other two are cleared.
  void OnAuth(int32_t kind);
  void OnHelp(DialogPrompter& prompter) const;
  // OK: false (after a message naming the field) keeps the dialog open.
  [[nodiscard]] bool OnOK(DialogPrompter& prompter);

  // "Test", on the GUI thread: the mail as the dialog shows it, with its authentication kind;
  // an empty description is reported but sends all the same.
  [[nodiscard]] TestMail PrepareTest(DialogPrompter& prompter);
  // Off the GUI thread: 0 when sent, else the mail client's result with `errorText` set.
  [[nodiscard]] static int SendTest(const TestMail& mail, std::string& errorText);
  static void FinishTest(int result, const std::string& errorText, DialogPrompter& prompter);

  std::string from;
  std::string to;
  std::string server;
  std::string account;
  std::string password;
  std::string subject;
  std::string message;
  // The boxes of the authentication kinds 1 to 3.
  int authBoxes[kAuthKinds] = {0, 0, 0};
  int noTls = 0;
  int forceTls = 0;
  int tls12 = 0;
  // 1 after a successful transfer, 2 after a failed one, 3 after any; 0 none chosen.
  int32_t event = 0;
  int32_t authKind = 0;
  std::string description;

private:
  // The kind of the first checked box; the first failing check's message, else empty.
  std::string Check();
};
