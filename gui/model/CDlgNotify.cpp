/*
 * Moves a notification record into dialog values and back, checks them and sends a test mail from
 * them. The authentication kind is held twice: OnInitDialog derives the boxes from authKind, and
 * Check derives authKind from the boxes, so Check must run before Save. A test takes three steps:
 * PrepareTest gathers the mail, SendTest sends it without touching the dialog's values, and
 * FinishTest reports the result.
 */
#include "gui/model/CDlgNotify.h"

#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "records/CSNotification.h"

namespace {

constexpr const char* kNoDescription = "Please enter a description";

}  // namespace

void CDlgNotify::Load(const CSNotification& record) {
  description = record.description;
  from = record.from;
  to = record.to;
  server = record.server;
  account = record.account;
  password = record.password;
  event = record.when;
  authKind = record.loginKind;
  noTls = record.noTls != 0 ? 1 : 0;
  forceTls = record.forceTls != 0 ? 1 : 0;
  tls12 = record.tls12Only != 0 ? 1 : 0;
  subject = record.subject;
  message = record.message;
}

void CDlgNotify::Save(CSNotification& record) const {
  record.description = description;
  record.from = from;
  record.to = to;
  record.server = server;
  record.account = account;
  record.password = password;
  record.when = event;
  record.loginKind = authKind;
  record.noTls = noTls;
  record.forceTls = forceTls;
  record.tls12Only = tls12;
  record.subject = subject;
  record.message = message;
}

void CDlgNotify::OnInitDialog() {
  // Kind 2 gives the boxes 0, 1, 0; kind 0 leaves them all clear.
  for (int32_t kind = 1; kind <= kAuthKinds; ++kind) authBoxes[kind - 1] = authKind == kind ? 1 : 0;
}

void CDlgNotify::OnAuth(int32_t clicked) {
  // Clearing a box leaves the others alone, so it is possible to end with none checked, which
  // Check turns into kind 0.
  if (authBoxes[clicked - 1] == 0) return;
  for (int32_t kind = 1; kind <= kAuthKinds; ++kind) {
    if (kind != clicked) authBoxes[kind - 1] = 0;
  }
}

void CDlgNotify::OnHelp(DialogPrompter& prompter) const {
  prompter.Message(kMacros, "macros");
}

std::string CDlgNotify::Check() {
  // Done before the first return, so authKind is current even when a text is refused; PrepareTest
  // depends on that. With the boxes 0, 1, 1 the first checked one wins and the kind is 2.
  authKind = 0;
  for (int32_t kind = 1; kind <= kAuthKinds && authKind == 0; ++kind) {
    if (authBoxes[kind - 1] != 0) authKind = kind;
  }
  if (description.empty()) return kNoDescription;
  struct Field {
    const char* label;
    const std::string& text;
    size_t maxChars;
  };
  const Field fields[] = {
      {"Description", description, kMaxDescriptionChars},
      {"Email from address", from, kMaxMailAddressChars},
      {"Email to address", to, kMaxMailAddressChars},
      {"Email server", server, kMaxMailAddressChars},
      {"Email account", account, kMaxMailAccountChars},
      {"Email password", password, kMaxMailAccountChars},
      {"Mail subject", subject, kMaxMailSubjectChars},
      {"Mail message", message, kMaxMailBodyChars},
  };
  for (const Field& field : fields) {
    if (std::string error = CheckFieldText(field.label, field.text, field.maxChars); !error.empty())
      return error;
  }
  return {};
}

bool CDlgNotify::OnOK(DialogPrompter& prompter) {
  const std::string error = Check();
  if (error.empty()) return true;
  prompter.Message(error);
  return false;
}

CDlgNotify::TestMail CDlgNotify::PrepareTest(DialogPrompter& prompter) {
  // Check also refreshes authKind, which Save copies below. Other refusals are not reported here
  // and do not stop the test.
  if (Check() == kNoDescription) prompter.Message(kNoDescription);
  CSNotification shown;
  Save(shown);
  // Without a "to" address the test mail goes to the "from" address.
  return {MailServerOf(shown), from, to.empty() ? from : to, subject, message};
}

int CDlgNotify::SendTest(const TestMail& mail, std::string& errorText) {
  errorText.clear();
  return SendNotificationMail(nullptr, 0, mail.server, mail.from, mail.to, mail.subject, mail.body,
                              &errorText);
}

void CDlgNotify::FinishTest(int result, const std::string& errorText, DialogPrompter& prompter) {
  prompter.Message(result == 0 ? "Notification sent" : errorText);
}
