#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

class CRegFuncSrvr;
class CSNotification;
class CSUser;
class LogSink;

// Longest texts, in characters, that a notification mail takes.
inline constexpr size_t kMaxMailAddressChars = 255;  // server, sender, recipients
inline constexpr size_t kMaxMailSubjectChars = 1023;
inline constexpr size_t kMaxMailBodyChars = 32767;
inline constexpr size_t kMaxMailAccountChars = 99;  // account and password

// How a notification target reaches its mail server.
struct NotificationMailServer {
  std::string server;   // host, optionally ":" and a port
  std::string account;
  std::string password;
  int loginChoice = 0;  // 1 AUTH LOGIN, 2 AUTH LOGIN PLAIN lines, 3 no login, else when offered
  bool noStartTls = false;
  bool tlsFromStart = false;
  bool tls12 = false;
};

// The mail server settings of a notification target.
[[nodiscard]] NotificationMailServer MailServerOf(const CSNotification& target);

// Transfer kinds of a notification.
enum NotificationTransfer : int { kNotifyDownload = 1, kNotifyUpload = 2 };

// Sends one mail through the SMTP client: "Attempting notification..." and, on failure, the
// server's explaining line and the result's text go to the log window (when given, with the
// domain number); `errorText` (when given) receives the server's line without line breaks, else
// the result's text. The sender is cut at its first ",". 0 when the mail was sent, else the
// client's result code; 105 when a text is longer than its limit.
[[nodiscard]] int SendNotificationMail(LogSink* logWindow, long domain,
                                       const NotificationMailServer& mailServer,
                                       std::string_view from, std::string_view to,
                                       std::string_view subject, std::string_view body,
                                       std::string* errorText);

// The mail of notification target `notificationId` about a finished transfer: its subject and
// message templates filled in ("%1" file name, "%2" folder, "%3"/"%33"/"%333" size in bytes, KB
// and MB, "%4" time, "%5" transfer kind, "%6" result, "%8" user name when a user is given, and
// in the message "%KESTFILENAME9999" the whole path; filled-in texts are never searched again),
// then `extraText` appended to the message. 0 when the mail was sent or none was due for this
// result; otherwise the mail client's result code.
[[nodiscard]] int FireNotification(LogSink* logWindow, CRegFuncSrvr& store, const CSUser* user,
                                   int32_t notificationId, int transferKind,
                                   std::string_view folder, std::string_view filePath,
                                   int64_t size, bool success, std::string* errorText,
                                   const std::string* extraText,
                                   std::time_t now = std::time(nullptr));
