/*
 * Speaks the client side of SMTP over the inherited socket and TLS layer. ConnectAndGreet has to
 * succeed first: it leads through greeting, EHLO, an optional TLS upgrade and the login.
 * SendMailMessage then encodes the message once and runs a full MAIL, RCPT and DATA transaction
 * for each recipient over that connection. Commands and replies go in lock step, and the last
 * reply line read is kept in lastReply_, from which the error text is often taken. The public
 * entry points wrap private workers and hand the final result to OnError.
 */
#include "net/CUT_SMTPClient.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "net/CBase64Coding.h"
#include "net/CUT_ERR.h"
#include "net/TlsConstants.h"

namespace {

// Protocol masks of the client side: the lowest version allowed and every later one.
constexpr uint32_t kTls10OrLater = net::SP_PROT_TLS1_CLIENT | net::SP_PROT_TLS1_1_CLIENT |
                                   net::SP_PROT_TLS1_2_CLIENT | net::SP_PROT_TLS1_3_CLIENT;
constexpr uint32_t kTls12OrLater = net::SP_PROT_TLS1_2_CLIENT | net::SP_PROT_TLS1_3_CLIENT;

// "The login command was refused" has no name among the shared codes.
constexpr int kLoginCommandRefused = 91;

constexpr auto kStartTlsPause = std::chrono::milliseconds(1000);

constexpr const char* kNoStartTlsText =
    "The mail server does not offer STARTTLS; the password is not sent over an unencrypted "
    "connection (set the no-STARTTLS option to allow it).";
constexpr const char* kLineBreakInLoginText = "The login name or password holds a line break.";

// Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January). Mail dates need English names, while
// those of strftime follow the locale.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool InRange(int code, int low, int high) { return code >= low && code <= high; }

// The number in the first three characters of a reply line; 0 when there is none.
int FirstThreeDigits(std::string_view line) {
  // Stricter than atoi: "250-SIZE" gives 2, 25, 250, but "25x" gives 0, which lies outside every
  // accepted reply range.
  if (line.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// A reply line that another line of the same reply follows ("250-...").
bool IsContinuation(std::string_view line) { return line.size() >= 4 && line[3] == '-'; }

// The second word of an EHLO line; words are separated by "-", blanks, CR and LF.
std::string SecondWord(std::string_view line) {
  constexpr std::string_view kSeparators = "- \r\n";
  const size_t firstEnd = line.find_first_of(kSeparators);
  if (firstEnd == std::string_view::npos) return {};
  // Skips a whole run of separators, so "250-STARTTLS" and "250 STARTTLS" both give "STARTTLS". A
  // line with a single word gives an empty string.
  const size_t start = line.find_first_not_of(kSeparators, firstEnd);
  if (start == std::string_view::npos) return {};
  const size_t end = line.find_first_of(kSeparators, start);
  return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// An address that can stand in "<...>" of MAIL FROM or RCPT TO.
bool IsSendableAddress(std::string_view address) {
  // A line break would end the command early and let the rest pass as another command; an angle
  // bracket or blank would break the "<...>" form.
  return !address.empty() && address.find_first_of("\r\n<> \t") == std::string_view::npos;
}

// Splits every field of the kind at CR, LF, tab and ","; empty pieces are skipped. False when
// a piece is longer than a recipient may be.
bool SplitRecipients(const CUT_Msg& message, int kind, std::vector<std::string>& out) {
  for (int i = 0; i < message.GetHeaderCount(kind); ++i) {
    const std::string& field = *message.GetHeaderByType(kind, i);
    size_t start = 0;
    while (start <= field.size()) {
      size_t end = field.find_first_of("\r\n\t,", start);
      if (end == std::string::npos) end = field.size();
      if (end - start > CUT_SMTPClient::kMaxRecipientChars) return false;
      if (end > start) out.push_back(field.substr(start, end - start));
      start = end + 1;
    }
  }
  return true;
}

// A header value listing addresses: joined with ","; once the running length of the line
// passes 250 characters the next address starts a folded line.
std::string JoinFolded(const std::vector<std::string>& list) {
  std::string out;
  size_t running = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) {
      out += ',';
      ++running;
    }
    // With addresses of 100 characters the count is 302 after the third (300 plus two commas). The
    // next comma makes it 303, so the fourth address starts a new line. The tab after CR LF marks
    // that line as a continuation of the same header.
    if (running > CUT_SMTPClient::kMaxHeaderLineChars) {
      out += "\r\n\t";
      running = 0;
    }
    out += list[i];
    running += list[i].size();
  }
  return out;
}

// Line breaks are removed from the value so that it can't start a header of its own. Folded lists
// from JoinFolded must not go through here, or they would lose their folds.
std::string HeaderLine(std::string_view name, std::string_view value) {
  return std::string(name) + WithoutLineBreaks(value) + "\r\n";
}

// Erases a secret's copy when it goes.
struct WipedString {
  std::string text;
  // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimised
  // away.
  ~WipedString() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

// What one Greet call has learned so far. It outlives the first EHLO reply, so the reply read over
// TLS is judged with knowledge of the earlier one; authOffered is the part that Login needs.
struct CUT_SMTPClient::EhloState {
  bool tlsWasOn = false;
  bool startTlsSeen = false;
  bool startTlsTried = false;
  bool authOffered = false;
};

CUT_SMTPClient::CUT_SMTPClient() { SetProtocolMask(kTls10OrLater); }

CUT_SMTPClient::~CUT_SMTPClient() { OPENSSL_cleanse(password_.data(), password_.size()); }

void CUT_SMTPClient::SetPassword(std::string_view password) {
  // The old password is wiped before the assignment, which may move the string to another buffer
  // and free the old one with its contents.
  OPENSSL_cleanse(password_.data(), password_.size());
  password_ = password;
}

void CUT_SMTPClient::ReportSecurityError(std::string_view text) {
  // The first text wins until the field is cleared, which Greet and UpgradeToTls do, so the text
  // belongs to the current attempt.
  if (securityText_.empty()) securityText_ = WithoutLineBreaks(text);
}

int CUT_SMTPClient::FailWithReply(int code) {
  errorText_ = lastReply_;
  return code;
}

// Only the last line of a multi-line reply stays in lastReply_, and the timeout applies to each
// line, not to the whole reply. The result 0 for a missing or too short line is outside every
// range the callers accept, so silence counts as a refusal.
int CUT_SMTPClient::ReadReplyCode(long timeoutSeconds) {
  do {
    if (ReceiveLine(lastReply_, kMaxReplyChars, timeoutSeconds) == 0) return 0;
  } while (IsContinuation(lastReply_));
  if (lastReply_.size() < 3) return 0;
  return std::atoi(lastReply_.c_str());
}

// The command must bring its own CR LF. A refusal copies the reply into errorText_ and returns
// `failure`; a failed send returns kSocketSendError and leaves errorText_ as it was. Many callers
// replace both results with the code of their own step.
int CUT_SMTPClient::SendCommand(std::string_view command, int low, int high, int failure) {
  if (!Send(command)) return CUT_ERR::kSocketSendError;
  if (!InRange(ReadReplyCode(kReplyTimeout), low, high)) return FailWithReply(failure);
  return CUT_ERR::kSuccess;
}

// Greet returns from many places; the wrapper puts whichever result it gives through OnError at
// one point.
int CUT_SMTPClient::ConnectAndGreet(std::string_view host, std::string_view greetingName,
                                    bool noStartTls, bool tlsFromStart, bool tls12) {
  return OnError(Greet(host, greetingName, noStartTls, tlsFromStart, tls12));
}

int CUT_SMTPClient::Greet(std::string_view host, std::string_view greetingName, bool noStartTls,
                          bool tlsFromStart, bool tls12) {
  errorText_.clear();
  securityText_.clear();
  startTlsOffered_ = false;
  EhloState state;
  // Has to be read before EnableTls(false) below clears the setting; ReadEhloReply uses it to
  // decide whether HELO is still acceptable.
  state.tlsWasOn = IsTlsEnabled();
  EnableTls(false);
  if (tlsFromStart) {
    EnableTls(true);
    SetProtocolMask(tls12 ? kTls12OrLater : kTls10OrLater);
  }
  (void)SendQuit();

  if (host.size() > kMaxHostChars) return CUT_ERR::kInvalidAddress;
  std::string name(host);
  unsigned port = port_;
  // "mail.example.org:587" gives port 587 and leaves "mail.example.org". An empty port, trailing
  // characters, 0 and anything above 65535 are refused. The first colon is taken as the start of
  // the port, so an IPv6 literal is refused too.
  if (const size_t colon = name.find(':'); colon != std::string::npos) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(name.c_str() + colon + 1, &end, 10);
    if (end == name.c_str() + colon + 1 || *end != '\0' || parsed == 0 || parsed > 65535) {
      return CUT_ERR::kInvalidAddress;
    }
    port = static_cast<unsigned>(parsed);
    name.resize(colon);
  }
  if (const size_t at = name.rfind('@'); at != std::string::npos) name.erase(0, at + 1);
  // The name and the address are kept apart: the address is what gets connected to, while the name
  // is still needed as the peer name of the TLS handshake.
  std::string address = name;
  if (!IsIPv4Address(name) && !GetAddressFromName(name, address)) {
    return CUT_ERR::kInvalidAddress;
  }

  if (const int rc = Connect(port, address, kConnectTimeout, name); rc != CUT_ERR::kSuccess) {
    errorText_ = securityText_.empty() ? CUT_ERR::GetErrorString(rc) : securityText_;
    return rc;
  }
  if (!InRange(ReadReplyCode(kReplyTimeout), 200, 299))
    return FailWithReply(CUT_ERR::kConnectTimeout);

  greetingName_ = greetingName;
  std::string first;
  // The first line is read directly rather than with ReadReplyCode, which would discard the lines
  // that list the server's extensions.
  if (!Send("EHLO " + greetingName_ + "\r\n") ||
      ReceiveLine(first, kMaxEhloLineChars, kReplyTimeout) == 0) {
    errorText_ = first;
    return CUT_ERR::kHelloCommandFailed;
  }
  if (const int rc = ReadEhloReply(std::move(first), noStartTls, tls12, name, state); rc != 0) {
    return rc;
  }
  return Login(state.authOffered, noStartTls);
}

// The EHLO reply whose first line is `line`, with the STARTTLS upgrade and the EHLO over TLS
// that follows it; HELO when EHLO is refused. 0 when the login may follow.
int CUT_SMTPClient::ReadEhloReply(std::string line, bool noStartTls, bool tls12,
                                  const std::string& tlsPeerName, EhloState& state) {
  // Runs at most twice: once for the first EHLO reply and, after an upgrade, once for the reply
  // over TLS. The second pass can't ask for another upgrade because startTlsTried is set by then.
  for (;;) {
    lastReply_ = line;
    if (!InRange(FirstThreeDigits(line), 200, 299)) {
      // Once STARTTLS has been seen, or if TLS was enabled before this Greet, a refused EHLO ends
      // the attempt instead of falling back to HELO.
      if (state.tlsWasOn || state.startTlsSeen) {
        errorText_ = lastReply_;
        return CUT_ERR::kSmtpNoStartTls;
      }
      // A HELO reply lists no extensions, so a login of kind kLoginWhenOffered is skipped after
      // it.
      state.authOffered = false;
      if (SendCommand("HELO " + greetingName_ + "\r\n", 200, 299, CUT_ERR::kHelloCommandFailed) != 0) {
        return CUT_ERR::kHelloCommandFailed;
      }
      return CUT_ERR::kSuccess;
    }
    int result = CUT_ERR::kSuccess;
    bool upgrade = false;
    // Reset for every reply, so an AUTH listed before the upgrade doesn't count; the EHLO reply
    // over TLS has to list it again.
    state.authOffered = false;
    // The test looks at the previous line and the body handles the one just read, so the final
    // "250 ..." line is examined too. The first line, which holds the server's greeting, is not
    // searched for keywords.
    while (IsContinuation(line)) {
      if (ReceiveLine(line, kMaxEhloLineChars, kReplyTimeout) == 0) {
        errorText_ = line;
        return CUT_ERR::kHelloCommandFailed;
      }
      lastReply_ = line;
      const std::string word = SecondWord(line);
      if (word == "AUTH") state.authOffered = true;
      if (word != "STARTTLS") continue;
      startTlsOffered_ = true;
      state.startTlsSeen = true;
      // A failure noted earlier doesn't leave the loop: the remaining lines are still read, so
      // none of them is later taken for the reply to another command.
      if (noStartTls || result != CUT_ERR::kSuccess) continue;
      if (state.startTlsTried) {
        errorText_ = "Unknown error in STARTTLS";
        EnableTls(true);
        result = CUT_ERR::kHelloCommandFailed;
        continue;
      }
      upgrade = true;
    }
    if (result != CUT_ERR::kSuccess || !upgrade) return result;
    state.startTlsTried = true;
    // `line` now holds the first line of the EHLO reply over TLS, which the next pass examines.
    if (const int rc = UpgradeToTls(tls12, tlsPeerName, line); rc != CUT_ERR::kSuccess) return rc;
  }
}

// STARTTLS, the handshake and the EHLO over TLS; `firstLine` receives that EHLO's first line.
int CUT_SMTPClient::UpgradeToTls(bool tls12, const std::string& tlsPeerName, std::string& firstLine) {
  // Blocks the calling thread for the full second.
  std::this_thread::sleep_for(kStartTlsPause);
  // Input left over from before the command must not be read as the answer to STARTTLS.
  ClearReceiveBuffer();
  if (!Send("STARTTLS\r\n")) return CUT_ERR::kSocketSendError;
  if (!InRange(ReadReplyCode(kReplyTimeout), 200, 299)) errorText_ = lastReply_;
  EnableTls(true);
  if (tls12) SetProtocolMask(kTls12OrLater);
  // Cleared right before the handshake, so that a text found after a failure comes from this
  // handshake; without one the general text for the code is used.
  securityText_.clear();
  if (const int rc = StartTls(socket_, tlsPeerName.c_str()); rc != CUT_ERR::kSuccess) {
    errorText_ = securityText_.empty() ? CUT_ERR::GetErrorString(rc) : securityText_;
    return rc;
  }
  // What the server listed before TLS no longer holds, so the extensions are asked for again over
  // the encrypted connection.
  if (!Send("EHLO " + greetingName_ + "\r\n") ||
      ReceiveLine(firstLine, kMaxEhloLineChars, kReplyTimeout) == 0) {
    errorText_ = firstLine;
    return CUT_ERR::kHelloCommandFailed;
  }
  return CUT_ERR::kSuccess;
}

// Succeeds without sending anything when the login kind is kLoginNever, or when it is
// kLoginWhenOffered and AUTH wasn't listed. The checks for TLS and line breaks come before the
// AUTH command, so a refusal there sends neither name nor password.
int CUT_SMTPClient::Login(bool authOffered, bool noStartTls) {
  if (loginKind_ == kLoginNever || (loginKind_ == kLoginWhenOffered && !authOffered)) {
    return CUT_ERR::kSuccess;
  }
  if (!noStartTls && !HasTlsContext()) {
    errorText_ = kNoStartTlsText;
    return CUT_ERR::kSmtpNoStartTls;
  }
  WipedString name;
  WipedString password;
  if (loginKind_ == kLoginPlainLines) {
    // Needed for this kind alone, since here the texts go out as they are and a line break would
    // split one into two lines. The other kinds send Base64, whose alphabet has no line breaks.
    if (HasLineBreak(loginName_) || HasLineBreak(password_)) {
      errorText_ = kLineBreakInLoginText;
      return CUT_ERR::kInvalidParameter;
    }
    name.text = loginName_ + "\r\n";
    password.text = password_ + "\r\n";
  } else {
    name.text = CBase64Coding::Encode(loginName_) + "\r\n";
    password.text = CBase64Coding::Encode(password_) + "\r\n";
  }
  const char* command = loginKind_ == kLoginPlainLines ? "AUTH LOGIN PLAIN\r\n" : "AUTH LOGIN\r\n";
  // The server asks for the name and then for the password with a 3xx reply (334); only the answer
  // to the password is a 2xx (235).
  if (SendCommand(command, 300, 399, kLoginCommandRefused) != 0) {
    return kLoginCommandRefused;
  }
  if (SendCommand(name.text, 300, 399, CUT_ERR::kUserCommandFailed) != 0) {
    return CUT_ERR::kUserCommandFailed;
  }
  if (SendCommand(password.text, 200, 299, CUT_ERR::kPassCommandFailed) != 0) {
    return CUT_ERR::kPassCommandFailed;
  }
  return CUT_ERR::kSuccess;
}

int CUT_SMTPClient::SendQuit() {
  // Having no connection counts as success, so Greet can call this without first checking for an
  // old connection.
  if (!IsConnected()) return OnError(CUT_ERR::kSuccess);
  (void)Send("QUIT\r\n");
  return OnError(CloseConnection());
}

bool CUT_SMTPClient::ExtractAddress(std::string_view text, std::string& address) {
  if (text.size() < 3) return false;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] != '<' || quoted) continue;
    const size_t end = text.find('>', i + 1);
    address = text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1);
    return true;
  }
  const size_t start = text.find_first_not_of(' ');
  // A text of blanks alone returns true with an empty address, so callers need IsSendableAddress
  // as well.
  if (start == std::string_view::npos) {
    address.clear();
    return true;
  }
  const size_t end = text.find(' ', start);
  address = text.substr(start, end == std::string_view::npos ? end : end - start);
  return true;
}

std::string CUT_SMTPClient::FormatDateHeader(std::time_t when) {
  std::tm local{};
  if (!localtime_r(&when, &local)) return {};
  const long offset = local.tm_gmtoff;  // includes daylight saving time
  // Split without the sign so that the division works on a positive number: -12600 seconds gives
  // 12600 / 3600 = 3 hours and 1800 / 60 = 30 minutes, printed as "-0330".
  const long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %2.2d %s %d %2.2d:%2.2d:%2.2d %c%2.2ld%2.2ld",
                kDayNames[local.tm_wday % 7], local.tm_mday, kMonthNames[local.tm_mon % 12],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offset > 0 ? '+' : '-', magnitude / 3600, magnitude % 3600 / 60);
  return text;
}

int CUT_SMTPClient::SendMailMessage(const CUT_Msg& message) {
  return OnError(SendEach(message));
}

// Builds everything the transactions share before the first command goes out, so an encoding
// failure or an overlong recipient sends nothing. A failure during a later transaction doesn't
// undo the earlier ones: those recipients have already been sent the message. It calls Transmit
// rather than the virtual TransmitMessage, so an override of the latter is not used here.
int CUT_SMTPClient::SendEach(const CUT_Msg& message) {
  CUT_BufferDataSource body(message.GetMessageBody());
  CUT_BufferDataSource attachments;
  // The list is a member that SendHeaders reads for each recipient; without the reset, headers of
  // the previous message would be sent again.
  extraHeaders_.RemoveAll();
  for (int i = 0; i < message.GetHeaderCount(CUT_Msg::UTM_CUSTOM_FIELD); ++i) {
    const std::string& line = *message.GetHeaderByType(CUT_Msg::UTM_CUSTOM_FIELD, i);
    // Custom lines named like one of the encoder's are dropped, with or without attachments, so
    // these headers can't appear twice. A line without a colon is compared as a whole.
    if (!CUT_Msg::IsEncoderHeader(line.substr(0, line.find(':')))) extraHeaders_.AddNarrowEntry(line);
  }
  const int attachmentCount = message.GetAttachmentNumber();
  if (attachmentCount > 0) {
    for (const std::string& line : message.GetGlobalHeaders()) extraHeaders_.AddNarrowEntry(line);
    if (const int rc = message.Encode(attachments); rc != CUT_ERR::kSuccess) return rc;
  }

  std::vector<std::string> to, cc, bcc;
  if (!SplitRecipients(message, CUT_Msg::UTM_TO, to) || !SplitRecipients(message, CUT_Msg::UTM_CC, cc) ||
      !SplitRecipients(message, CUT_Msg::UTM_BCC, bcc)) {
    return CUT_ERR::kInvalidAddress;
  }
  const int total = static_cast<int>(to.size() + cc.size() + bcc.size());
  if (total == 0) return CUT_ERR::kInvalidAddress;
  // Runs on across all recipients, matching the expected total, which is also multiplied by their
  // number.
  long long bytesSent = 0;
  for (const std::vector<std::string>* list : {&to, &cc, &bcc}) {
    for (const std::string& recipient : *list) {
      if (IsAborted()) return CUT_ERR::kAborted;
      const int rc = Transmit(recipient, message, to, cc, total, bytesSent, body, attachments,
                              attachmentCount);
      if (rc != CUT_ERR::kSuccess) return rc;
    }
  }
  return CUT_ERR::kSuccess;
}

int CUT_SMTPClient::TransmitMessage(std::string_view recipient, const CUT_Msg& message,
                                    const std::vector<std::string>& toList,
                                    const std::vector<std::string>& ccList, int recipientTotal,
                                    long long& bytesSent, CUT_BufferDataSource& body,
                                    CUT_BufferDataSource& attachments, int attachmentCount) {
  return OnError(Transmit(recipient, message, toList, ccList, recipientTotal, bytesSent, body,
                          attachments, attachmentCount));
}

// Checks recipient, sender and subject before MAIL FROM, so bad input costs no half-finished
// transaction. SendHeaders relies on this: it dereferences the From and Subject pointers without a
// test.
int CUT_SMTPClient::Transmit(std::string_view recipient, const CUT_Msg& message,
                             const std::vector<std::string>& toList,
                             const std::vector<std::string>& ccList, int recipientTotal,
                             long long& bytesSent, CUT_BufferDataSource& body,
                             CUT_BufferDataSource& attachments, int attachmentCount) {
  if (!IsConnected()) return CUT_ERR::kNotConnected;
  // The encoded form already contains the text body, so only one of the two sources is sent.
  CUT_BufferDataSource& data = attachmentCount > 0 ? attachments : body;
  if (data.OpenForReading() != 0) return CUT_ERR::kDsOpenFailed;
  const long long expected =
      static_cast<long long>(body.Size() + attachments.Size()) * recipientTotal;

  std::string to;
  if (!ExtractAddress(recipient, to) || !IsSendableAddress(to)) return CUT_ERR::kInvalidAddress;
  const std::string* from = message.GetHeaderByType(CUT_Msg::UTM_FROM);
  if (from == nullptr || from->size() > kMaxFromChars) return CUT_ERR::kBufferTooShort;
  // Checked before the transaction starts, so a server is never left waiting for data.
  if (message.GetHeaderByType(CUT_Msg::UTM_SUBJECT) == nullptr) return CUT_ERR::kBufferTooShort;
  std::string fromAddress;
  if (!ExtractAddress(*from, fromAddress) || !IsSendableAddress(fromAddress)) {
    return CUT_ERR::kInvalidAddress;
  }

  if (const int rc = SendMailFrom(fromAddress); rc != CUT_ERR::kSuccess) return rc;
  if (SendCommand("RCPT TO:<" + to + ">\r\n", 200, 299, CUT_ERR::kRcptFailed) != 0) {
    return CUT_ERR::kRcptFailed;
  }
  // Just 354 invites the message data, so another 3xx is treated as a refusal.
  if (SendCommand("DATA\r\n", 354, 354, CUT_ERR::kDataCommandFailed) != 0) {
    return CUT_ERR::kDataCommandFailed;
  }
  if (const int rc = SendHeaders(message, toList, ccList); rc != CUT_ERR::kSuccess) return rc;
  if (const int rc = SendData(data, bytesSent, expected); rc != CUT_ERR::kSuccess) return rc;
  // SendData has already ended each line, so the leading CR LF adds one empty line before the
  // single dot that ends the message.
  return SendCommand("\r\n.\r\n", 200, 299, CUT_ERR::kNoResponse);
}

// MAIL FROM, once more after a new EHLO when the server answers 503.
int CUT_SMTPClient::SendMailFrom(const std::string& from) {
  const std::string command = "MAIL FROM:<" + from + ">\r\n";
  if (!Send(command)) return CUT_ERR::kSocketSendError;
  int code = ReadReplyCode(kReplyTimeout);
  // 503 means a bad sequence of commands, which a new EHLO may cure. The retry happens once; a
  // second 503 fails the range check below.
  if (code == 503) {
    if (SendCommand("EHLO " + greetingName_ + "\r\n", 200, 299, CUT_ERR::kNoResponse) != 0) {
      return CUT_ERR::kNoResponse;
    }
    if (!Send(command)) return CUT_ERR::kSocketSendError;
    code = ReadReplyCode(kReplyTimeout);
  }
  if (!InRange(code, 200, 299)) {
    errorText_ = lastReply_;
    return CUT_ERR::kNoResponse;
  }
  return CUT_ERR::kSuccess;
}

int CUT_SMTPClient::SendHeaders(const CUT_Msg& message, const std::vector<std::string>& toList,
                                const std::vector<std::string>& ccList) {
  const std::string& subject = *message.GetHeaderByType(CUT_Msg::UTM_SUBJECT);
  // The Bcc recipients aren't passed in, so no header is built from their list. From, Subject and
  // the extra lines lose their line breaks in HeaderLine, while To and Cc keep the folds of
  // JoinFolded.
  std::string headers = HeaderLine("From: ", *message.GetHeaderByType(CUT_Msg::UTM_FROM));
  headers += "To: " + JoinFolded(toList) + "\r\n";
  headers += HeaderLine("Subject: ", subject);
  headers += "Date: " + FormatDateHeader(Now()) + "\r\n";
  if (!ccList.empty()) headers += "Cc: " + JoinFolded(ccList) + "\r\n";
  for (int i = 0; i < extraHeaders_.EntryCount(); ++i) {
    if (const std::string* line = extraHeaders_.NarrowEntryText(i)) headers += HeaderLine("", *line);
  }
  // The empty line separates headers from body, so every header has to be added before it.
  headers += "\r\n";
  return Send(headers) ? CUT_ERR::kSuccess : CUT_ERR::kSocketSendError;
}

// The message data line by line: every line ends in CR LF, a line that starts with "." gets one
// more in front, and a line longer than a data line may be continues on the next.
int CUT_SMTPClient::SendData(CUT_BufferDataSource& source, long long& bytesSent, long long expected) {
  std::string line;
  while (source.ReadLine(line, kMaxDataLineChars)) {
    if (IsAborted()) return CUT_ERR::kAborted;
    // A line holding just "." would end the message, so it goes out as ".."; the receiving server
    // removes the extra dot. The rest of an overlong line is read as a line of its own and gets
    // the same treatment.
    if (!line.empty() && line.front() == '.') line.insert(line.begin(), '.');
    line += "\r\n";
    if (!Send(line)) return CUT_ERR::kSocketSendError;
    // Counts the added dots and line ends too, so the sum may pass `expected`, which serves for
    // progress and not as a limit.
    bytesSent += static_cast<long long>(line.size());
    if (ShouldContinue(bytesSent, expected) == 0) return CUT_ERR::kAborted;
  }
  return CUT_ERR::kSuccess;
}
