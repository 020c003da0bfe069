#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "net/CUT_BufferDataSource.h"
#include "net/CUT_Msg.h"
#include "net/CUT_WSClient.h"
#include "platform/CUT_StringList.h"

// The mail client of the notification and one-time-password mail: greeting, EHLO (HELO as the
// fallback), STARTTLS when offered (or TLS from the first byte), an AUTH LOGIN login, then one
// MAIL/RCPT/DATA transaction per recipient. One thread creates, uses and destroys a client, for
// one server. Results are the CUT_ERR codes; ErrorText() explains the last failure.
class CUT_SMTPClient : public CUT_WSClient {
public:
  // Login kinds.
  enum : int {
    kLoginWhenOffered = 0,  // AUTH LOGIN when the EHLO reply lists AUTH
    kLoginAlways = 1,
    kLoginAlways2 = 2,      // as 1
    kLoginPlainLines = 3,   // "AUTH LOGIN PLAIN", then name and password as plain lines
    kLoginNever = 4,
  };
  static constexpr size_t kMaxReplyChars = 261;
  static constexpr size_t kMaxEhloLineChars = 1521;
  static constexpr size_t kMaxHostChars = 1261;
  static constexpr size_t kMaxRecipientChars = 1001;
  static constexpr size_t kMaxFromChars = 1000;
  static constexpr size_t kMaxDataLineChars = 998;  // a data line with its CR LF is 1000
  static constexpr size_t kMaxHeaderLineChars = 250;

  CUT_SMTPClient();
  ~CUT_SMTPClient() override;

  void SetLoginName(std::string_view name) { loginName_ = name; }
  void SetPassword(std::string_view password);
  void SetLoginKind(int kind) { loginKind_ = kind; }
  void SetPort(unsigned port) { port_ = port; }
  void SetConnectTimeout(long seconds) { connectTimeout_ = seconds; }
  void SetReplyTimeout(long seconds) { replyTimeout_ = seconds; }

  // Connects to `host` ("name" or "name:port"; 25 by default), reads the greeting, says EHLO
  // (HELO when refused), upgrades with STARTTLS when offered and `noStartTls` is clear, and logs
  // in by the login kind. With `tlsFromStart` the connection is TLS from its first byte.
  // `tls12` asks for TLS 1.2 or later (otherwise TLS 1.0 or later).
  [[nodiscard]] virtual int ConnectAndGreet(std::string_view host, std::string_view greetingName,
                                            bool noStartTls, bool tlsFromStart, bool tls12);
  // Sends the message to every To, Cc and Bcc recipient, one transaction each; the first
  // failure ends the sending and is the result.
  [[nodiscard]] virtual int SendMailMessage(const CUT_Msg& message);
  // One transaction to one recipient; `bytesSent` grows by the bytes of the message data.
  [[nodiscard]] virtual int TransmitMessage(std::string_view recipient, const CUT_Msg& message,
                                            const std::vector<std::string>& toList,
                                            const std::vector<std::string>& ccList,
                                            int recipientTotal, long long& bytesSent,
                                            CUT_BufferDataSource& body,
                                            CUT_BufferDataSource& attachments,
                                            int attachmentCount);
  // Sends "QUIT" (no reply is read) when connected, then closes: the close's result.
  virtual int SendQuit();

  // Reads reply lines until the last line of a reply: its code, 0 when no reply came.
  [[nodiscard]] int ReadReplyCode(long timeoutSeconds);
  // The address in a header text: between the first "<" outside double quotes and the next
  // ">", else the first blank-separated word. False for a text of fewer than 3 characters.
  [[nodiscard]] static bool ExtractAddress(std::string_view text, std::string& address);
  // "Sun, 07 Jan 2024 13:05:09 +0100" in local time.
  [[nodiscard]] static std::string FormatDateHeader(std::time_t when);

  [[nodiscard]] const std::string& ErrorText() const { return errorText_; }
  [[nodiscard]] const std::string& LastReply() const { return lastReply_; }
  [[nodiscard]] bool StartTlsOffered() const { return startTlsOffered_; }
  [[nodiscard]] const CUT_StringList& ExtraHeaders() const { return extraHeaders_; }

  // Keeps the first TLS error text of a failed upgrade for ErrorText().
  void ReportSecurityError(std::string_view text) override;

protected:
  // The time of the Date header.
  [[nodiscard]] virtual std::time_t Now() const { return std::time(nullptr); }

private:
  struct EhloState;

  [[nodiscard]] int Greet(std::string_view host, std::string_view greetingName, bool noStartTls,
                          bool tlsFromStart, bool tls12);
  [[nodiscard]] int SendEach(const CUT_Msg& message);
  [[nodiscard]] int Transmit(std::string_view recipient, const CUT_Msg& message,
                             const std::vector<std::string>& toList,
                             const std::vector<std::string>& ccList, int recipientTotal,
                             long long& bytesSent, CUT_BufferDataSource& body,
                             CUT_BufferDataSource& attachments, int attachmentCount);
  [[nodiscard]] int ReadEhloReply(std::string firstLine, bool noStartTls, bool tls12,
                                  const std::string& tlsPeerName, EhloState& state);
  [[nodiscard]] int UpgradeToTls(bool tls12, const std::string& tlsPeerName, std::string& firstLine);
  [[nodiscard]] int Login(bool authOffered, bool noStartTls);
  [[nodiscard]] int SendCommand(std::string_view command, int low, int high, int failure);
  [[nodiscard]] int SendMailFrom(const std::string& from);
  [[nodiscard]] int SendHeaders(const CUT_Msg& message, const std::vector<std::string>& toList,
                                const std::vector<std::string>& ccList);
  [[nodiscard]] int SendData(CUT_BufferDataSource& source, long long& bytesSent, long long expected);
  [[nodiscard]] int FailWithReply(int code);

  CUT_StringList extraHeaders_;
  unsigned port_ = 25;
  long connectTimeout_ = 20;
  long replyTimeout_ = 20;
  bool startTlsOffered_ = false;
  std::string loginName_;
  std::string password_;
  std::string greetingName_;
  std::string errorText_;
  std::string lastReply_;
  std::string securityText_;
  int loginKind_ = kLoginWhenOffered;
};
