/*
 * Builds the mail that reports a transfer and sends it over SMTP. FireNotification loads the
 * notification, decides whether the outcome calls for a mail, fills the templates and passes the
 * texts to SendNotificationMail, which checks lengths, connects and sends. A failure is logged
 * and, if the caller wants it, returned as text. A notification that is missing or not due counts
 * as success, so callers cannot tell it from a sent mail by the result.
 */
#include "store/NotificationMail.h"

#include <array>
#include <optional>
#include <tuple>
#include <vector>

#include "common/CLogMsg.h"
#include "common/LogSink.h"
#include "net/CUT_ERR.h"
#include "net/CUT_Msg.h"
#include "net/CUT_SMTPClient.h"
#include "records/CSNotification.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"
#include "text/TextConvert.h"
#include "text/TextEdits.h"

namespace {

constexpr const char* kGreetingName = "localhost";
constexpr const char* kAttemptingText = "Attempting notification...";
constexpr const char* kDefaultSubject = "Transfer update";
constexpr const char* kFileNamePlaceholder = "%KESTFILENAME9999";

struct Placeholder {
  std::string_view key;
  std::string value;
};

// Every placeholder of the table replaced in one pass from the left; at each "%" the first
// matching key of the table wins, so longer keys listed first are never read as shorter ones.
std::string Fill(std::string_view text, const std::vector<Placeholder>& table) {
  // Inserted values are not searched again: a file called "a%5.txt" keeps its name. A "%" that
  // starts no key is copied as it is.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Placeholder* match = nullptr;
    if (text[i] == '%') {
      for (const Placeholder& p : table) {
        if (text.substr(i, p.key.size()) == p.key) {
          match = &p;
          break;
        }
      }
    }
    if (match) {
      out += match->value;
      i += match->key.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// "\r\n" written out as four characters becomes CR LF; a template without it has its
// backslash-n pairs expanded instead.
std::string ExpandTemplateBreaks(std::string text) {
  constexpr std::string_view kWritten = "\\r\\n";
  // The two forms are not mixed: once a template holds a written-out "\r\n", a lone backslash-n
  // pair in it stays as typed.
  if (text.find(kWritten) == std::string::npos) {
    ExpandLineBreaks(text);
    return text;
  }
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, kWritten.size(), kWritten) == 0) {
      out += "\r\n";
      i += kWritten.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string FileNameOf(std::string_view path) {
  size_t cut = path.rfind('/');
  // A backslash counts only when there is no slash: "in\a.txt" gives "a.txt", but "/in/b\c" gives
  // "b\c". A path ending in its separator gives an empty name.
  if (cut == std::string_view::npos) cut = path.rfind('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string LocalStamp(std::time_t now) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  // Fourteen digits from year to second in local time, well within the buffer.
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

int LoginKindOf(int loginChoice) {
  switch (loginChoice) {
    case 1:
      return CUT_SMTPClient::kLoginAlways2;
    case 2:
      return CUT_SMTPClient::kLoginPlainLines;
    case 3:
      return CUT_SMTPClient::kLoginNever;
    // 0 and any unknown choice log in when the server offers it.
    default:
      return CUT_SMTPClient::kLoginWhenOffered;
  }
}

// The name of the first text longer than its limit; nullopt when all fit.
std::optional<std::string_view> OverlongText(const NotificationMailServer& s, std::string_view from,
                                             std::string_view to, std::string_view subject,
                                             std::string_view body) {
  const std::array<std::tuple<std::string_view, std::string_view, size_t>, 7> texts{{
      {"mail server", s.server, kMaxMailAddressChars},
      {"sender", from, kMaxMailAddressChars},
      {"recipients", to, kMaxMailAddressChars},
      {"subject", subject, kMaxMailSubjectChars},
      {"message", body, kMaxMailBodyChars},
      {"account", s.account, kMaxMailAccountChars},
      {"password", s.password, kMaxMailAccountChars},
  }};
  for (const auto& [name, text, limit] : texts) {
    // The limits count characters, not bytes, so accented text is not refused early. The order of
    // the table decides which text is named when several are too long.
    if (Utf8Length(text) > limit) return name;
  }
  return std::nullopt;
}

// Logs the server's own words first, if there are any, and then the text for the result code. The
// caller gets the server's words on one line, or the result text when the server gave none.
void ReportFailure(LogSink* logWindow, long domain, int result, const std::string& serverText,
                   std::string* errorText) {
  if (!serverText.empty()) {
    PostLogText(logWindow, WM_SERVER_LOG, domain, serverText);
    if (errorText) *errorText = WithoutLineBreaks(serverText);
  }
  const char* resultText = CUT_ERR::GetErrorString(result);
  PostLogText(logWindow, WM_SERVER_LOG, domain, resultText);
  // An empty text means the server had nothing to say, so errorText should come in empty;
  // FireNotification clears it at its start.
  if (errorText && errorText->empty()) *errorText = resultText;
}

}  // namespace

int SendNotificationMail(LogSink* logWindow, long domain, const NotificationMailServer& mailServer,
                         std::string_view from, std::string_view to, std::string_view subject,
                         std::string_view body, std::string* errorText) {
  // The sender must be a single address, so a list is cut at its first comma. This comes before
  // the length check, which then sees just the part that is used.
  from = from.substr(0, from.find(','));
  if (const auto overlong = OverlongText(mailServer, from, to, subject, body)) {
    ReportFailure(logWindow, domain, CUT_ERR::kParameterTooLong,
                  "The notification's " + std::string(*overlong) + " is too long.", errorText);
    return CUT_ERR::kParameterTooLong;
  }
  PostLogText(logWindow, WM_SERVER_LOG, domain, kAttemptingText);

  CUT_SMTPClient client;
  client.SetLoginName(mailServer.account);
  client.SetPassword(mailServer.password);
  client.SetLoginKind(LoginKindOf(mailServer.loginChoice));
  int result = client.ConnectAndGreet(mailServer.server, kGreetingName, mailServer.noStartTls,
                                      mailServer.tlsFromStart, mailServer.tls12);
  // No message is built after a failed connection, while the quit below is sent on either path.
  if (result == CUT_ERR::kSuccess) {
    CUT_Msg message;
    message.AddHeaderField(to, CUT_Msg::UTM_TO);
    message.AddHeaderField(from, CUT_Msg::UTM_FROM);
    message.AddHeaderField(subject, CUT_Msg::UTM_SUBJECT);
    message.SetMessageBody(body);
    result = client.SendMailMessage(message);
  }
  (void)client.SendQuit();
  if (result != CUT_ERR::kSuccess) ReportFailure(logWindow, domain, result, client.ErrorText(), errorText);
  return result;
}

NotificationMailServer MailServerOf(const CSNotification& target) {
  NotificationMailServer mailServer;
  mailServer.server = target.server;
  mailServer.account = target.account;
  mailServer.password = target.password;
  mailServer.loginChoice = target.loginKind;
  mailServer.noStartTls = target.noTls != 0;
  mailServer.tlsFromStart = target.forceTls != 0;
  mailServer.tls12 = target.tls12Only != 0;
  return mailServer;
}

int FireNotification(LogSink* logWindow, CRegFuncSrvr& store, const CSUser* user,
                     int32_t notificationId, int transferKind, std::string_view folder,
                     std::string_view filePath, int64_t size, bool success,
                     std::string* errorText, const std::string* extraText, std::time_t now) {
  if (errorText) errorText->clear();
  CSNotification target;
  target.id = notificationId;
  // A notification that cannot be loaded is passed over in silence.
  if (!store.LoadNotification(target)) return CUT_ERR::kSuccess;
  // 1 means mail on success only and 2 on failure only; any other value mails both.
  if ((target.when == 1 && !success) || (target.when == 2 && success)) return CUT_ERR::kSuccess;

  const std::string stamp = LocalStamp(now);
  const std::string kindWord = transferKind == kNotifyDownload ? "download" : "upload";
  const std::string resultWord = success ? "success" : "failed";
  const std::string userName = user ? user->name : std::string();
  const std::string path(filePath);

  // For 5000000 bytes "%3" gives 5000000, "%33" gives 4882 and "%333" gives 4, since the divisions
  // drop the rest. The longer keys must stay above "%3", or "%33" would be read as "%3" and a "3".
  std::vector<Placeholder> table = {
      {kFileNamePlaceholder, path},
      {"%333", size == 0 ? "0MB" : std::to_string(size / 1024000)},
      {"%33", size == 0 ? "0KB" : std::to_string(size / 1024)},
      {"%3", std::to_string(size)},
      {"%1", FileNameOf(filePath)},
      {"%2", std::string(folder)},
      {"%4", stamp},
      {"%5", kindWord},
      {"%6", resultWord},
  };
  // Without a user "%8" is no key and stays in the text as typed.
  if (user) table.push_back({"%8", userName});
  // The subject may not use the full path, so the first row is left out; that row must therefore
  // stay first in the table.
  const std::vector<Placeholder> subjectTable(table.begin() + 1, table.end());

  const std::string subject = target.subject.empty()
                                  ? std::string(kDefaultSubject)
                                  : Fill(ExpandTemplateBreaks(target.subject), subjectTable);
  std::string body = target.message.empty()
                         ? stamp + " " + kindWord + " of " + path + " by " + userName + " -  " +
                               resultWord + "\r\n"
                         : Fill(ExpandTemplateBreaks(target.message), table);
  // Added after the template is filled, so a "%" in it is left alone.
  if (extraText) body += "\r\n" + *extraText;

  const NotificationMailServer mailServer = MailServerOf(target);
  // With no recipients the mail goes to the sender's own text, here uncut: "first,second" is
  // mailed from the first and to both.
  const std::string& recipients = target.to.empty() ? target.from : target.to;
  return SendNotificationMail(logWindow, 0, mailServer, target.from, recipients, subject, body,
                              errorText);
}
