// The DATA text of a user in the user database: one "name,value" line per stored value, CR LF
// after each, numbers in signed decimal, a CR LF inside a value written as the character 2.
// It holds every value of the user's sections in the configuration file.
#include <array>
#include <cstdlib>
#include <limits>
#include <string>

#include "records/CSUser.h"
#include "store/CRegFuncSrvr.h"

namespace {

// Numbers in the order they are written; "Used" to "RatO" follow the first group.
constexpr std::array<const char*, 29> kLeadNumbers{"Id",   "Idd",  "Idg",  "Dis",  "Sus",  "Rem",  "DisD", "PsTy",
                                                   "MaxC", "MaxL", "PsOp", "Hide", "MxUL", "MxDL", "Anon", "fc",
                                                   "llg",  "tlg",  "Alw",  "NAR",  "TmoI", "TmoS", "Lck",  "LO1",
                                                   "LO2",  "LO3",  "LO4",  "LO5",  "cd"};
// Written between the unsigned values and the texts; kResultNumbers follow the texts.
constexpr std::array<const char*, 2> kRatioNumbers{"RDL", "RUL"};
constexpr std::array<const char*, 2> kResultNumbers{"exer", "exerd"};
// Written after the password line; older texts lack them.
constexpr std::array<const char*, 11> kLaterNumbers{"PwD",  "PwED", "DtPw",   "sftpv4", "dupcpy", "otp1",
                                                    "otp2", "otp5", "exendl", "exenul", "lgfmt"};

constexpr std::string_view kPermsPrefix = "Perms";
constexpr std::string_view kRulesPrefix = "UAccess";
constexpr char kLineBreakMark = '\x02';
constexpr char kEndMark = '\x01';

// As the store reads numbers: leading blanks, a sign, digits; beyond the range the nearest limit.
int64_t ParseNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

// Clamps instead of cutting off bits: "3000000000" becomes 2147483647. A text without digits gives
// 0.
int32_t ParseInt32(const std::string& text) {
  const int64_t value = ParseNumber(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void AppendNumbers(const CSUser& user, std::span<const char* const> names, std::string& text) {
  for (const char* name : names) {
    // Every name passed in must be a number field of CSUser, since the result of the lookup is
    // used without a test.
    const CSUser::NumberField* field = user.FindNumberField(name);
    CRegFuncSrvr::FormatUserDataLine(name, std::to_string(user.*(field->field)), text);
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Applies a value that is neither a 32-bit number nor a secret; other names are ignored.
void ApplyOther(CSUser& user, std::string_view name, const std::string& value) {
  for (const CSUser::Int64Field& f : CSUser::Int64Fields()) {
    if (name == f.name) user.*(f.field) = ParseNumber(value);
  }
  for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) {
    // Parsed in 64 bits, so values above 2147483647, up to 4294967295, come back unchanged.
    if (name == f.name) user.*(f.field) = static_cast<uint32_t>(ParseNumber(value));
  }
  for (const CSUser::TextField& f : CSUser::TextFields()) {
    if (name == f.name) user.*(f.field) = value;
  }
  // The line's presence alone sets the address, even to an empty text; FormatUserData likewise
  // writes it whenever it is set.
  if (name == "otp3") {
    user.otpAddress = value;
  } else if (StartsWith(name, kPermsPrefix)) {
    (void)user.AddPermission(value);
  } else if (StartsWith(name, kRulesPrefix) && !value.empty()) {
    // The number after the prefix is ignored, here and for permissions: entries are added in the
    // order of their lines, so gaps in the numbering do no harm.
    user.addressRules.AddEntry(value);
  }
}

}  // namespace

// Appends to the text. Name "D" with the value "a", CR LF, "b" gives "D,a", the character 2, "b"
// and CR LF.
void CRegFuncSrvr::FormatUserDataLine(std::string_view name, std::string_view value, std::string& text) {
  text.append(name).push_back(',');
  for (size_t i = 0; i < value.size(); ++i) {
    // The bounds test comes first, so a CR at the very end of a value is copied as it is.
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      text.push_back(kLineBreakMark);
      ++i;
      continue;
    }
    text.push_back(value[i]);
  }
  text.append("\r\n");
}

bool CRegFuncSrvr::FormatUserData(const CSUser& user, std::string& text) {
  std::string password = user.password;
  std::string code = user.otpCode.value_or("");
  // Both secrets are encrypted before anything is appended, so on false the text is unchanged. The
  // copies keep the record's plain text intact.
  if (!EncryptValue(password) || !EncryptValue(code)) return false;
  AppendNumbers(user, kLeadNumbers, text);
  for (const CSUser::Int64Field& f : CSUser::Int64Fields()) FormatUserDataLine(f.name, std::to_string(user.*(f.field)), text);
  for (const CSUser::UnsignedField& f : CSUser::UnsignedFields()) {
    FormatUserDataLine(f.name, std::to_string(user.*(f.field)), text);
  }
  AppendNumbers(user, kRatioNumbers, text);
  for (const CSUser::TextField& f : CSUser::TextFields()) {
    // These three are left out when empty. Parsing then does not touch their fields, so a record
    // to be filled should start out fresh.
    const bool optional = std::string_view(f.name) == "exe" || std::string_view(f.name) == "exed" ||
                          std::string_view(f.name) == "userlog";
    if (!optional || !(user.*(f.field)).empty()) FormatUserDataLine(f.name, user.*(f.field), text);
  }
  AppendNumbers(user, kResultNumbers, text);
  FormatUserDataLine("Pass", password, text);
  AppendNumbers(user, kLaterNumbers, text);
  if (user.otpAddress) FormatUserDataLine("otp3", *user.otpAddress, text);
  // A code that is set but empty still gets its line; ParseUserData reads that back as no code.
  if (user.otpCode) FormatUserDataLine("otp4", code, text);
  const auto& permissions = user.Permissions();
  for (size_t i = 0; i < permissions.size(); ++i) {
    FormatUserDataLine(std::string(kPermsPrefix) + std::to_string(i), permissions[i], text);
  }
  for (int i = 0; i < user.addressRules.EntryCount(); ++i) {
    const std::string* rule = user.addressRules.EntryText(i);
    // A rule without text is skipped but its number stays used.
    if (rule != nullptr) FormatUserDataLine(std::string(kRulesPrefix) + std::to_string(i), *rule, text);
  }
  return true;
}

// Applies a single line to the user, so the caller steps through the lines. The result tells
// whether the line holds the end mark, not whether its name was known.
bool CRegFuncSrvr::ParseUserData(CSUser& user, std::string_view text) {
  // Without a line end the whole text is taken as the line.
  const std::string_view raw = text.substr(0, text.find_first_of("\r\n"));
  const bool endMark = raw.find(kEndMark) != std::string_view::npos;
  const size_t comma = raw.find(',');
  // A line without a comma carries no value and can only report the end mark.
  if (comma == std::string_view::npos) return endMark;
  const std::string_view name = raw.substr(0, comma);
  std::string value;
  // Only the first comma separates, so "D,a,b" gives the name "D" and the value "a,b". The mark
  // character becomes CR LF again.
  for (const char c : raw.substr(comma + 1)) {
    if (c == kLineBreakMark) {
      value.append("\r\n");
    } else {
      value.push_back(c);
    }
  }
  // Number fields are tried first, then the two secrets; ApplyOther gets the rest and ignores
  // names it does not know.
  if (int32_t* number = user.Number(name); number != nullptr) {
    *number = ParseInt32(value);
  } else if (name == "Pass") {
    // A password that cannot be decrypted arrives here as an empty one.
    DecryptValue(value);
    user.password = std::move(value);
  } else if (name == "otp4") {
    DecryptValue(value);
    // Empty, whether stored so or not decryptable, means that no code is pending.
    user.otpCode = value.empty() ? std::nullopt : std::optional<std::string>(std::move(value));
  } else {
    ApplyOther(user, name, value);
  }
  return endMark;
}
