/*
 * Ties the stored value names of a user record to its members and builds the lookup and the reset
 * on those tables, so a field added to a table is found by name or cleared without further code.
 * The password and the two one-time-code texts stand outside the tables, so Reset handles them one
 * by one. Copy is a plain assignment except for those two optional texts, which survive when the
 * source has none.
 */
#include "records/CSUser.h"

#include <array>

namespace {

using U = CSUser;

// The last column marks the values kept in the statistics file. The array size must equal the
// number of rows: one row too few would leave an entry with a null name, which FindNumberField
// would then compare against.
constexpr std::array<CSUser::NumberField, 44> kNumbers{{
    {"Id", &U::id, false},
    {"Idd", &U::domainId, false},
    {"Idg", &U::groupId, false},
    {"Dis", &U::disabled, false},
    {"Sus", &U::sus, false},
    {"Rem", &U::removeOn, false},
    {"DisD", &U::disableOn, false},
    {"PsTy", &U::psTy, false},
    {"MaxC", &U::maxPerAddress, false},
    {"MaxL", &U::maxLogins, false},
    {"PsOp", &U::mayChangePassword, false},
    {"Hide", &U::hide, false},
    {"MxUL", &U::uploadSpeed, false},
    {"MxDL", &U::downloadSpeed, false},
    {"Anon", &U::anonymous, false},
    {"fc", &U::fc, false},
    {"llg", &U::lastLogin, true},
    {"tlg", &U::loginCount, true},
    {"Alw", &U::alwaysAllow, false},
    {"NAR", &U::noKeyNeeded, false},
    {"TmoI", &U::idleTimeout, false},
    {"TmoS", &U::sessionTimeout, false},
    {"Lck", &U::lockedInHome, false},
    {"LO1", &U::lockOutOn, false},
    {"LO2", &U::lockOutFailures, false},
    {"LO3", &U::failureCount, false},
    {"LO4", &U::lockOutMinutes, false},
    {"LO5", &U::lockedUntil, false},
    {"cd", &U::created, false},
    {"RDL", &U::ratioDownloads, false},
    {"RUL", &U::ratioUploads, false},
    {"exer", &U::postUploadResult, false},
    {"exerd", &U::postDownloadResult, false},
    {"PwD", &U::firstPasswordChange, false},
    {"PwED", &U::passwordInterval, false},
    {"DtPw", &U::passwordDate, false},
    {"sftpv4", &U::sftpV4, false},
    {"dupcpy", &U::copyAllowed, false},
    {"otp1", &U::otpSender, false},
    {"otp2", &U::otpTime, true},
    {"otp5", &U::otpRenewDays, false},
    {"exendl", &U::downloadNotification, false},
    {"exenul", &U::uploadNotification, false},
    {"lgfmt", &U::legacyListing, false},
}};

constexpr std::array<CSUser::Int64Field, 3> kInt64s{{
    {"Used", &U::used},
    {"Quot", &U::quota},
    {"Crd", &U::credit},
}};

constexpr std::array<CSUser::UnsignedField, 2> kUnsigneds{{
    {"CrdO", &U::creditO},
    {"RatO", &U::ratiosOn},
}};

constexpr std::array<CSUser::TextField, 6> kTexts{{
    {"User", &U::name},
    {"Hm", &U::home},
    {"cert", &U::keyFile},
    {"exe", &U::postUploadCommand},
    {"exed", &U::postDownloadCommand},
    {"userlog", &U::userLog},
}};

}  // namespace

std::span<const CSUser::NumberField> CSUser::NumberFields() { return kNumbers; }
std::span<const CSUser::Int64Field> CSUser::Int64Fields() { return kInt64s; }
std::span<const CSUser::UnsignedField> CSUser::UnsignedFields() { return kUnsigneds; }
std::span<const CSUser::TextField> CSUser::TextFields() { return kTexts; }

// The result points into the static table, not into this record, so it outlives the record.
const CSUser::NumberField* CSUser::FindNumberField(std::string_view name) const {
  for (const NumberField& f : kNumbers) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// The pointer leads into this record and is good only while the record lives. On a fresh record
// "TmoI" gives the address of a 600, while "tmoi" gives null.
int32_t* CSUser::Number(std::string_view name) {
  const NumberField* f = FindNumberField(name);
  return f != nullptr ? &(this->*(f->field)) : nullptr;
}

void CSUser::Reset() {
  ClearPermissions();
  addressRules.RemoveAll();
  for (const TextField& f : kTexts) (this->*(f.field)).clear();
  password.clear();
  // Reset rather than emptied, because Copy tells a text that is not set from one that is set but
  // empty.
  otpAddress.reset();
  otpCode.reset();
  for (const NumberField& f : kNumbers) this->*(f.field) = 0;
  for (const Int64Field& f : kInt64s) this->*(f.field) = 0;
  for (const UnsignedField& f : kUnsigneds) this->*(f.field) = 0;
  // These must follow the loops above, which have just set the same fields to 0.
  lockedInHome = 1;
  lockOutFailures = 5;
  lockOutMinutes = 10;
  idleTimeout = 600;
}

void CSUser::Copy(const CSUser& other) {
  // Without this check a self-copy would move both texts out below, and the assignment could not
  // bring them back.
  if (this == &other) return;
  std::optional<std::string> address = std::move(otpAddress);
  std::optional<std::string> code = std::move(otpCode);
  *this = other;
  // The assignment has replaced both slots, so an unset one here means the source had none. A
  // record with code "123" keeps it when the source has no code, but an empty text that is set
  // replaces it.
  if (!otpAddress) otpAddress = std::move(address);
  if (!otpCode) otpCode = std::move(code);
}
