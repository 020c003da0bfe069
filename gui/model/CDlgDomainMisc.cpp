/*
 * Edits assorted domain settings, with the six number boxes driven by one table. Load, Store and
 * Check all walk that table, which keeps each box paired with the same record field, while the
 * plain int settings are copied one by one. OnSymbolicLinks can undo a click before Store passes
 * it to the record.
 */
#include "gui/model/CDlgDomainMisc.h"

#include "gui/model/CDlgDomainFields.h"
#include "gui/model/DialogPrompter.h"
#include "records/CSDomain.h"

namespace {

// Holds pointers to members rather than to objects, so one constant table serves whichever dialog
// and record it is applied to.
struct NumberBox {
  std::string_view field;
  std::string CDlgDomainMisc::*text;
  int32_t CSDomain::*value;
};

// The row order decides which failing box Check reports first. A new number box needs one row here
// to be loaded, stored and checked.
constexpr NumberBox kNumbers[] = {
    {"Max directory list", &CDlgDomainMisc::listingLimit, &CSDomain::listingLimit},
    {"Idle timeout", &CDlgDomainMisc::idleTimeout, &CSDomain::idleTimeout},
    {"Session timeout", &CDlgDomainMisc::sessionTimeout, &CSDomain::sessionLimit},
    {"Transfer timeout", &CDlgDomainMisc::transferTimeout, &CSDomain::transferIdleLimit},
    {"Storage retries", &CDlgDomainMisc::storageRetries, &CSDomain::storageRetries},
    {"OTP length", &CDlgDomainMisc::otpLength, &CSDomain::otpLength},
};

}  // namespace

void CDlgDomainMisc::Load(const CSDomain& domain) {
  passwordLevel = domain.passwordLevel;
  dirWildcardsOff = domain.dirWildcardsOff;
  symbolicLinks = domain.followSymlinks;
  otpComplex = domain.otpComplexity;
  for (const NumberBox& box : kNumbers) this->*box.text = BoxText(domain.*box.value);
}

void CDlgDomainMisc::Store(CSDomain& domain) const {
  domain.passwordLevel = passwordLevel;
  domain.dirWildcardsOff = dirWildcardsOff;
  domain.followSymlinks = symbolicLinks;
  domain.otpComplexity = otpComplex;
  for (const NumberBox& box : kNumbers) domain.*box.value = BoxNumber(this->*box.text);
}

std::string CDlgDomainMisc::Check() const {
  for (const NumberBox& box : kNumbers) {
    // The default limits apply: 0 to INT32_MAX, without a minus sign.
    if (std::string error = CheckNumberBox(box.field, this->*box.text); !error.empty())
      return error;
  }
  return {};
}

// With three entries, levels 0 to 2 are their own list positions, and 3 gives -1. The level itself
// is not changed, so Store writes an unlisted one back as it was loaded.
int CDlgDomainMisc::PasswordEntry() const {
  return passwordLevel >= 0 && passwordLevel < static_cast<int>(kPasswordLevels.size())
             ? passwordLevel
             : -1;
}

void CDlgDomainMisc::OnSymbolicLinks(DialogPrompter& prompter) {
  // Clearing the box needs no confirmation.
  if (symbolicLinks == 0) return;
  if (!prompter.AskYesNo(
          "Allowing symbolic links can open your server to vulnerabilties, only use when necessary",
          "Warning")) {
    symbolicLinks = 0;
  }
}
