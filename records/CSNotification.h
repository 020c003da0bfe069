#pragma once

#include <cstdint>
#include <span>
#include <string>

// A notification target: a mail server, its account and a message template, kept in
// Notification\<id>. Comments give the stored value names.
class CSNotification {
public:
  struct TextField {
    const char* name;
    std::string CSNotification::*field;
  };
  struct NumberField {
    const char* name;
    int32_t CSNotification::*field;
  };
  // The stored texts and numbers, the password ("NN4") and the id aside.
  [[nodiscard]] static std::span<const TextField> TextFields();
  [[nodiscard]] static std::span<const NumberField> NumberFields();

  CSNotification() = default;
  virtual ~CSNotification() = default;
  CSNotification(const CSNotification&) = default;
  CSNotification& operator=(const CSNotification&) = default;

  // Texts empty, id and numbers 0.
  void Reset() { *this = CSNotification(); }
  void Copy(const CSNotification& other) { *this = other; }

  std::string description;  // NN0: name shown in lists
  std::string from;         // NN1: sender; also the last fallback recipient
  std::string to;           // NN1T: default recipient
  std::string server;       // NN2: SMTP server, optionally ":" and a port
  std::string account;      // NN3
  std::string password;     // NN4: plain here, stored encrypted
  int32_t id = 0;           // the section name; new records take the current time
  int32_t when = 0;         // NN9: 1 after a successful transfer, 2 after a failed one, 3 after any
  int32_t loginKind = 0;    // NN5: 1 authenticated, 2 clear-text, 3 none
  int32_t noTls = 0;        // NN6
  int32_t forceTls = 0;     // NN10
  int32_t tls12Only = 0;    // NN11
  std::string subject;      // NN7: subject template
  std::string message;      // NN8: message template
};
