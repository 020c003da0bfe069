/*
 * Checks a name and password against PAM and, on success, looks up the account's file-system
 * identity. Logon calls Authenticate, which first filters the input, then runs authentication and
 * account management in one PAM transaction. The password reaches the modules through the Converse
 * callback. One lock covers the options and the whole transaction, so SetOptions waits for a check
 * in progress.
 */
#include "accounts/SystemAccount.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

constexpr size_t kMaxNameLength = 99;
constexpr size_t kMaxPasswordLength = 511;

// Answers the password prompts of the modules with the password; other prompts get nothing.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  // The count bounds both the allocation and the loop, so it is checked before either uses it.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // PAM takes over the array and its strings on success and releases them with free, so they must
  // come from calloc and strdup. The zeroed entries leave resp null for messages that need no
  // answer.
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  const auto* password = static_cast<const std::string*>(data);
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    if (style == PAM_TEXT_INFO || style == PAM_ERROR_MSG) continue;
    if (style == PAM_PROMPT_ECHO_OFF) {
      replies[i].resp = ::strdup(password->c_str());
      if (replies[i].resp != nullptr) continue;
    }
    // Reached for a prompt of another style or when strdup failed. With such a prompt at i = 2,
    // replies 0 and 1 are freed; free accepts the null ones. PAM gets no array on failure, so it
    // must be released here.
    for (int j = 0; j < i; ++j) std::free(replies[j].resp);
    std::free(replies);
    return PAM_CONV_ERR;
  }
  *responses = replies;
  return PAM_SUCCESS;
}

void NoDelay(int /*status*/, unsigned /*delay*/, void* /*data*/) {}

// Holds a pointer to the status, not a copy, so pam_end receives the value of the last PAM call
// made before the handle goes.
struct PamEnd {
  int* status;
  void operator()(pam_handle_t* handle) const { ::pam_end(handle, *status); }
};

// A configuration folder that has neither the service nor the fallback "other" cannot start
// PAM (and libpam leaks on that path), so it is refused up front.
bool HasServiceFile(const SystemAccountOptions& options) {
  if (options.configFolder.empty()) return true;
  const std::filesystem::path folder(options.configFolder);
  std::error_code ec;
  return std::filesystem::is_regular_file(folder / options.service, ec) ||
         std::filesystem::is_regular_file(folder / "other", ec);
}

bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed and count
    // as a control character.
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  }
  return false;
}

}  // namespace

SystemAccount::SystemAccount(SystemAccountOptions options) : options_(std::move(options)) {}

void SystemAccount::SetOptions(SystemAccountOptions options) {
  std::scoped_lock guard(lock_);
  options_ = std::move(options);
}

bool SystemAccount::IsAcceptableName(std::string_view user) {
  // Lengths are in bytes: 99 pass, 100 do not. The empty test must stay ahead of front(), which
  // needs a character.
  return !user.empty() && user.size() <= kMaxNameLength && user != "anonymous" &&
         !HasControlCharacter(user) && user.front() != '-';
}

SystemLogonResult SystemAccount::Authenticate(std::string_view user, std::string_view password) {
  if (!IsAcceptableName(user)) return SystemLogonResult::kRefused;
  // Converse copies the password as a C string, so a NUL inside would cut it short and a different
  // password would be checked.
  if (password.empty() || password.size() > kMaxPasswordLength ||
      password.find('\0') != std::string_view::npos) {
    return SystemLogonResult::kRefused;
  }
  const std::string name(user);
  std::string secret(password);
  std::scoped_lock guard(lock_);
  if (!HasServiceFile(options_)) return SystemLogonResult::kUnavailable;
  const pam_conv conversation{Converse, &secret};
  pam_handle_t* raw = nullptr;
  int status = ::pam_start_confdir(options_.service.c_str(), name.c_str(), &conversation,
                                   options_.configFolder.empty() ? nullptr : options_.configFolder.c_str(),
                                   &raw);
  if (status != PAM_SUCCESS) {
    if (raw != nullptr) ::pam_end(raw, status);
    return SystemLogonResult::kUnavailable;
  }
  // Declared after status, secret and the guard, so it is destroyed first: pam_end runs with the
  // lock held and the status still readable.
  std::unique_ptr<pam_handle_t, PamEnd> handle(raw, PamEnd{&status});
  status = ::pam_set_item(handle.get(), PAM_FAIL_DELAY, reinterpret_cast<const void*>(&NoDelay));
  // Each step runs only if the one before succeeded, so status keeps the first failure for the
  // mapping below.
  if (status == PAM_SUCCESS) status = ::pam_authenticate(handle.get(), PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (status == PAM_SUCCESS) status = ::pam_acct_mgmt(handle.get(), PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  explicit_bzero(secret.data(), secret.size());
  if (status == PAM_SUCCESS) return SystemLogonResult::kAccepted;
  if (status == PAM_ACCT_EXPIRED || status == PAM_NEW_AUTHTOK_REQD || status == PAM_AUTHTOK_EXPIRED) {
    return SystemLogonResult::kExpired;
  }
  return SystemLogonResult::kRefused;
}

bool SystemAccount::Logon(std::string_view user, std::string_view password, AccountToken& token) {
  if (Authenticate(user, password) != SystemLogonResult::kAccepted) return false;
  platform::AccountIds ids;
  if (!platform::LookupAccount(user, ids)) return false;
  // The token is touched only after both steps succeed; the reset clears whatever an earlier logon
  // left in it.
  token = AccountToken{};
  token.ids = std::move(ids);
  return true;
}
