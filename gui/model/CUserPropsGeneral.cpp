/*
 * Turns a user record into box texts and flags and back again. Load fills the boxes and remembers
 * the three password-change values, Check tests that the texts parse within their ranges, and Save
 * parses the same texts again. Save reports no errors: text that does not parse becomes 0, so
 * Check has to come first. SavePasswordRule compares the boxes with the remembered values to tell
 * an edited rule from an untouched one.
 */
#include "gui/model/CUserPropsGeneral.h"

#include <algorithm>
#include <array>
#include <climits>

#include "gui/model/FieldText.h"
#include "records/CSGroup.h"
#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

using G = CUserPropsGeneral;

// Load, Check and Save all loop over this table, so a further 32-bit box needs one entry here and
// no code of its own. Check accepts 0 to INT32_MAX for each of them.
constexpr std::array<G::NumberBox, 9> kNumberBoxes{{
    {&G::maxUpload, &CSUser::uploadSpeed, "Max Upload speed"},
    {&G::maxDownload, &CSUser::downloadSpeed, "Max Download speed"},
    {&G::idleTimeout, &CSUser::idleTimeout, "Idle timeout"},
    {&G::sessionTimeout, &CSUser::sessionTimeout, "Session timeout"},
    {&G::maxLogins, &CSUser::maxLogins, "Max user logins"},
    {&G::ratioUploads, &CSUser::ratioUploads, "Uploads"},
    {&G::ratioDownloads, &CSUser::ratioDownloads, "Downloads"},
    {&G::lockOutFailures, &CSUser::lockOutFailures, "failures for"},
    {&G::lockOutMinutes, &CSUser::lockOutMinutes, "minutes"},
}};

// Zero becomes an empty box; other values, including a stored -1, appear as digits.
std::string NonZero(int64_t value) {
  return value != 0 ? std::to_string(value) : std::string();
}

// The parse limits are those of int32_t, so the cast cannot cut the value.
int32_t Number32(const std::string& text) {
  return static_cast<int32_t>(ParseNumberText(text, true, INT32_MIN, INT32_MAX).value_or(0));
}

int64_t Number64(const std::string& text) {
  return ParseNumberText(text, false, 0, INT64_MAX).value_or(0);
}

// Sums are made in 64 bits but the record holds 32. With now at 2000000000, 3650 days add
// 315360000; the total 2315360000 is stored as 2147483647 instead of wrapping to a negative date.
int32_t ClampTime(int64_t seconds) {
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
}

// 0 means "no date" to Load, so an unticked box and a time such as 31535999 both come back
// unticked.
int32_t StoredDate(int checked, int64_t time) {
  return checked != 0 && time >= G::kFirstDateTime ? ClampTime(time) : 0;
}

}  // namespace

void CUserPropsGeneral::Load(CRegFuncSrvr& store, const CSUser& user, std::time_t now) {
  userName = user.name;
  password = user.password;
  CSGroup group;
  group.id = user.groupId;
  // Id 0 is not looked up, and a group that fails to load counts as none: name and id are cleared
  // together, and a later Save stores 0.
  const bool groupLoads = user.groupId != 0 && store.LoadGroup(group);
  groupName = groupLoads ? group.name : "";
  groupId = groupLoads ? user.groupId : 0;
  home = user.home;
  lockInHome = user.lockedInHome;
  disabled = user.disabled;
  anonymous = user.anonymous;
  removeOn = user.removeOn != 0;
  // Without a stored date the picker starts at the present time; only the removeOn flag decides
  // whether that time is saved.
  removeTime = user.removeOn != 0 ? user.removeOn : now;
  disableOn = user.disableOn != 0;
  disableTime = user.disableOn != 0 ? user.disableOn : now;
  for (const NumberBox& box : kNumberBoxes) this->*box.text = std::to_string(user.*box.field);
  mayChangePassword = user.mayChangePassword;
  alwaysAllow = user.alwaysAllow;
  quotaOn = user.quota != 0;
  quota = std::to_string(user.quota);
  ratiosOn = user.ratiosOn != 0;
  credit = std::to_string(user.credit);
  perAddressOn = user.maxPerAddress != 0;
  perAddress = std::to_string(user.maxPerAddress);
  lockOut = user.lockOutOn;
  forceChange = user.firstPasswordChange != 0 || user.passwordInterval != 0;
  firstDays = NonZero(user.firstPasswordChange);
  everyDays = NonZero(user.passwordInterval);
  loadedPasswordDate_ = user.passwordDate;
  loadedFirstDays_ = user.firstPasswordChange;
  loadedEveryDays_ = user.passwordInterval;
}

std::string CUserPropsGeneral::Check() const {
  struct Text {
    const char* label;
    const std::string& text;
    size_t maxChars;
  };
  for (const Text& text :
       {Text{"User name", userName, kMaxNameChars}, Text{"Password", password, kMaxPasswordChars},
        Text{"Home directory", home, kMaxHomeChars}}) {
    if (std::string error = CheckFieldText(text.label, text.text, text.maxChars); !error.empty())
      return error;
  }
  // This limit counts bytes, not characters: 99 characters of four UTF-8 bytes each make 396.
  if (password.size() > CRegFuncSrvr::kMaxSecretBytes) {
    return "\"Password\" is longer than the " + std::to_string(CRegFuncSrvr::kMaxSecretBytes) +
           " bytes a stored password holds.";
  }
  for (const NumberBox& box : kNumberBoxes) {
    if (!ParseNumberText(this->*box.text, false, 0, INT32_MAX)) return NumberMessage(box.label);
  }
  struct Number {
    const char* label;
    const std::string& text;
    bool negative;
    int64_t maximum;
  };
  // The first days box shows a stored -1 ("at the next login").
  for (const Number& number : {Number{"Limit # of logins to", perAddress, false, INT32_MAX},
                               Number{"Enable Quotas", quota, false, INT64_MAX},
                               Number{"Download credit", credit, false, INT64_MAX},
                               Number{"Force password change in", firstDays, true, INT32_MAX},
                               Number{"then every", everyDays, false, INT32_MAX}}) {
    const int64_t minimum = number.negative ? INT32_MIN : 0;
    // The texts are tested even while their tick box is off, so a bad quota text blocks OK with
    // quotas disabled.
    if (!ParseNumberText(number.text, number.negative, minimum, number.maximum)) {
      return NumberMessage(number.label);
    }
  }
  return {};
}

void CUserPropsGeneral::Save(CSUser& user, std::time_t now) const {
  user.name = userName;
  user.password = password;
  user.groupId = groupId;
  user.home = home;
  user.lockedInHome = lockInHome;
  user.disabled = disabled;
  user.anonymous = anonymous;
  user.removeOn = StoredDate(removeOn, removeTime);
  user.disableOn = StoredDate(disableOn, disableTime);
  for (const NumberBox& box : kNumberBoxes) user.*box.field = Number32(this->*box.text);
  user.mayChangePassword = mayChangePassword;
  user.alwaysAllow = alwaysAllow;
  // The record has no separate switch for the quota: 0 is "off", so a ticked box with 0 loads
  // unticked next time. The limit per address works the same way.
  user.quota = quotaOn != 0 ? Number64(quota) : 0;
  user.ratiosOn = ratiosOn != 0 ? 1 : 0;
  user.credit = Number64(credit);
  user.maxPerAddress = perAddressOn != 0 ? Number32(perAddress) : 0;
  user.lockOutOn = lockOut != 0 ? 1 : 0;
  SavePasswordRule(user, now);
}

// Works out the date of the next forced change. It relies on Load having stored the loaded values,
// and on Check for the texts.
void CUserPropsGeneral::SavePasswordRule(CSUser& user, std::time_t now) const {
  if (forceChange == 0) {
    user.firstPasswordChange = user.passwordInterval = user.passwordDate = 0;
    return;
  }
  int32_t first = Number32(firstDays);
  const int32_t every = Number32(everyDays);
  int32_t date = loadedPasswordDate_;
  // Ticked with no days given means a change at the next login, kept as -1. If -1 was not loaded
  // before, the code below then moves the date one day back, to now - 86400.
  if (first == 0 && every == 0) {
    first = -1;
    date = ClampTime(now);
  }
  user.firstPasswordChange = first;
  user.passwordInterval = every;
  // Saving an untouched rule must not restart its countdown. Loaded as 30 and 90 days with a date
  // set, and saved the same way, it keeps that date.
  const bool unchanged = date != 0 && date == loadedPasswordDate_ && first == loadedFirstDays_ &&
                         every == loadedEveryDays_;
  if (!unchanged) {
    // A new first period counts from now: 30 days at 1700000000 give 1702592000. The product needs
    // 64 bits, since 24856 days already exceed int32_t in seconds. If the first period is as
    // loaded and a date exists, an edited interval sets the date instead, so 90 days add 7776000.
    if (first != loadedFirstDays_ || (first != 0 && date == 0)) {
      if (first != 0)
        date = ClampTime(static_cast<int64_t>(now) + static_cast<int64_t>(first) * 86400);
    } else if (every != 0) {
      date = ClampTime(static_cast<int64_t>(now) + static_cast<int64_t>(every) * 86400);
    }
  }
  user.passwordDate = date;
}
