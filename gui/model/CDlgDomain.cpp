/*
 * Holds one domain's settings while they are edited, and decides which controls are usable and
 * whether OK may close the dialog. LoadFromRecord keeps the whole record in record_ and spreads
 * its values over boxes, flags and sub-dialog values; StoreToRecord lays these back over record_.
 * Clicks run the Apply rules, which adjust dependent flags and fill enabled_, the map IsEnabled
 * reads. Editors of other windows work on copies of record_ through RunRecordEditor. OnOK checks
 * the values, asks its questions and re-encrypts the host keys, but does not call StoreToRecord.
 */
#include "gui/model/CDlgDomain.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <tuple>

#include "gui/model/CDlgDomainFields.h"
#include "gui/model/CDlgDomainHostKeys.h"
#include "gui/model/DialogPrompter.h"
#include "gui/model/FieldText.h"
#include "store/CRegFuncSrvr.h"
#include "store/MachineRegistry.h"

namespace {

constexpr std::string_view kGlobal = "Global";
constexpr int kPassiveControls[] = {1289, 1363, 1284};
// The controls that stay usable while the domain is disabled, whatever enabled_ says.
constexpr int kAlwaysEnabled[] = {1215, 1, 2};

// Control ids of the buttons other windows' dialogs are opened from.
constexpr int kSshSettingsButton = 1418;
constexpr int kCertificateButton = 1092;
constexpr int kCertPropsButton = 1244;
constexpr int kLoggingButton = 1379;

std::string PassiveRangeCheck(const std::string& low, const std::string& high) {
  const std::string range = CheckNumberBox("PASV port range", low, 0, kMaxPort);
  if (!range.empty()) return range;
  if (std::string error = CheckNumberBox("thru", high, 0, kMaxPort); !error.empty()) return error;
  const int32_t from = BoxNumber(low);
  const int32_t to = BoxNumber(high);
  // Both ports are 0 or neither is: 0 and 5000 fail the first test, 5000 and 4000 the second,
  // while 5000 and 5000 pass as a range of one port.
  if ((from == 0) != (to == 0) || from > to) {
    return "\"PASV port range\" must be two ports with the first not above the second, or 0 and 0.";
  }
  return {};
}

}  // namespace

CDlgDomain::CDlgDomain(CRegFuncSrvr& store, DialogPrompter& prompter,
                       std::filesystem::path certFolder)
    : store_(store), prompter_(prompter), certFolder_(std::move(certFolder)) {}

std::string CDlgDomain::HostKeyBase() const {
  char id[16];
  // Pads to at least 8 digits, so id 42 gives "00000042"; the largest 32-bit id has 10 digits and
  // still fits the buffer.
  std::snprintf(id, sizeof id, "%08u", domainId);
  return (certFolder_ / id).string();
}

// Does not set domainId, on which HostKeyBase and RunRecordEditor depend; that member has to be
// set separately.
void CDlgDomain::LoadFromRecord(const CSDomain& domain) {
  record_ = domain;
  // The pass phrase and key path are kept as loaded because SaveHostKeys needs the old phrase to
  // re-encrypt after an editor has changed the one in record_.
  loadedPassPhrase_ = domain.certificatePassword;
  loadedKeyBase_ = domain.hostKeyBase;
  name = domain.name;
  address = domain.address;
  resolve = domain.resolveAddress;
  ipv4 = domain.ipv4Only;
  ftpPort = PortText(domain.ftpPort, domain.ftpPorts);
  certificate = domain.certificate;
  baseFolder = domain.baseFolder;
  description = domain.description;
  disabled = domain.disabled;
  ftpOff = domain.ftpOff;
  httpsOn = domain.httpsOn;
  sshOn = domain.sshOn;
  logon = domain.welcome;
  logoff = domain.goodbye;
  // One stored number becomes two flags: 1 sets allowKey, 2 sets allowKey and keyOnly, and other
  // values clear both and are therefore stored back as 0.
  allowKey = domain.keyAuthentication == 1 || domain.keyAuthentication == 2 ? 1 : 0;
  keyOnly = domain.keyAuthentication == 2 ? 1 : 0;
  forcePassword = domain.passwordWithKeys;
  directoryUsers = domain.directoryLogins;
  ignoreDirectoryHome = domain.keepDomainFolders;
  systemUsers = domain.windowsLogins;
  baseUserId = domain.templateUser;
  // Cleared first, so that no name from an earlier load remains when the id is 0 or the user
  // cannot be loaded.
  baseUserName.clear();
  if (baseUserId != 0) {
    CSUser user;
    user.id = baseUserId;
    user.domainId = static_cast<int32_t>(domain.id);
    if (store_.LoadUser(user)) baseUserName = user.name;
  }
  homeFromName = domain.homeFromUserName;
  userDomain = domain.directoryServer;
  sendBuffer = BoxText(domain.sendBuffer, true);
  receiveBuffer = BoxText(domain.receiveBuffer, true);
  maxConnections = BoxText(domain.connectionLimit, true);
  maxPerAddress = BoxText(domain.perAddressLimit, true);
  passiveLow = BoxText(domain.passivePortLow);
  passiveHigh = BoxText(domain.passivePortHigh);
  passiveAddress = domain.passiveAddress;
  blockBounce = domain.refuseLowPorts;
  ignoreCase = domain.userNameCaseIgnored;
  nagleOff = domain.nagleOff;
  noGmt = domain.localListingTimes;
  showHidden = domain.showHiddenFiles;
  autoBanOff = domain.autoBansOff;
  virtualPaths = domain.virtualPaths;
  ftp.Load(domain);
  https.Load(domain);
  misc.Load(domain);
  ban.Load(domain);
  advConn.Load(domain);
  usersAdv.Load(domain);
  adv.Load(domain);
  keyBypass = domain.keyBypassOption;
}

void CDlgDomain::StoreToRecord(CSDomain& domain) const {
  const uint32_t id = domain.id;
  // Starting from record_ carries over the values that no member here holds. It overwrites the
  // target completely, so the target's id is saved before and every member is stored after this
  // line.
  domain = record_;
  domain.id = id;
  domain.name = name;
  domain.address = address;
  domain.resolveAddress = resolve;
  domain.ipv4Only = ipv4;
  StorePortText(ftpPort, domain.ftpPort, domain.ftpPorts);
  domain.certificate = certificate;
  domain.hostKeyBase = HostKeyBase();
  domain.baseFolder = baseFolder;
  domain.description = description;
  domain.disabled = disabled;
  domain.ftpOff = ftpOff;
  domain.httpsOn = httpsOn;
  domain.sshOn = sshOn;
  domain.welcome = logon;
  domain.goodbye = logoff;
  // keyOnly is tested first because it goes together with allowKey: both set must give 2, not 1.
  domain.keyAuthentication = keyOnly != 0 ? 2 : allowKey != 0 ? 1 : 0;
  domain.passwordWithKeys = forcePassword;
  domain.directoryLogins = directoryUsers;
  domain.keepDomainFolders = ignoreDirectoryHome;
  domain.windowsLogins = systemUsers;
  domain.templateUser = baseUserId;
  domain.homeFromUserName = homeFromName;
  domain.directoryServer = userDomain;
  domain.sendBuffer = BoxNumber(sendBuffer);
  domain.receiveBuffer = BoxNumber(receiveBuffer);
  domain.connectionLimit = BoxNumber(maxConnections);
  domain.perAddressLimit = BoxNumber(maxPerAddress);
  domain.passivePortLow = BoxNumber(passiveLow);
  domain.passivePortHigh = BoxNumber(passiveHigh);
  domain.passiveAddress = passiveAddress;
  domain.refuseLowPorts = blockBounce;
  domain.userNameCaseIgnored = ignoreCase;
  domain.nagleOff = nagleOff;
  domain.localListingTimes = noGmt;
  domain.showHiddenFiles = showHidden;
  domain.autoBansOff = autoBanOff;
  // The copy of record_ still holds the loaded paths; without clearing them the entries below
  // would be added to the old ones.
  domain.ClearVirtualPaths();
  for (const std::string& entry : virtualPaths) {
    if (!entry.empty()) (void)domain.AddVirtualPath(entry);
  }
  ftp.Store(domain);
  https.Store(domain);
  misc.Store(domain);
  ban.Store(domain);
  advConn.Store(domain);
  usersAdv.Store(domain);
  adv.Store(domain);
  domain.keyBypassOption = keyBypass;
}

// ---- Enabling rules

void CDlgDomain::OnInitDialog() {
  ApplyAllRules();
}

bool CDlgDomain::IsEnabled(int id) const {
  // A disabled domain overrides the map without changing it, and also the editor buttons below.
  if (disabled != 0) {
    return std::find(std::begin(kAlwaysEnabled), std::end(kAlwaysEnabled), id) !=
           std::end(kAlwaysEnabled);
  }
  switch (id) {
    case kSshSettingsButton:
      return static_cast<bool>(sshSettings_);
    case kCertificateButton:
      return static_cast<bool>(certificatePicker_);
    case kCertPropsButton:
      return static_cast<bool>(certProps_);
    case kLoggingButton:
      return static_cast<bool>(logging_);
    default:
      break;
  }
  // An id without an entry counts as enabled, so the rules need to record only the controls they
  // govern.
  const auto found = enabled_.find(id);
  return found == enabled_.end() || found->second;
}

void CDlgDomain::ApplyDirectoryRule() {
  const bool any = directoryUsers != 0 || systemUsers != 0;
  for (const int id : {1263, 1357, 1333, 1332, 1334}) enabled_[id] = any;
  enabled_[1352] = directoryUsers != 0;
}

// The flags depend on each other in a chain, so the order matters: with keyOnly and forcePassword
// both 1, clearing allowKey clears keyOnly, and that in turn clears forcePassword.
void CDlgDomain::ApplyKeyRule() {
  if (allowKey == 0) keyOnly = 0;
  if (keyOnly == 0) forcePassword = 0;
  enabled_[1317] = keyOnly != 0;
  enabled_[1313] = allowKey != 0;
  enabled_[1668] = keyOnly != 0 || forcePassword != 0;
}

void CDlgDomain::SetPassive(bool on) {
  for (const int id : kPassiveControls) enabled_[id] = on;
}

// With SSH as the only service on, the passive controls are disabled and the TLS flags cleared.
// Turning another service on later enables the controls again but does not bring the cleared flags
// back.
void CDlgDomain::ApplySshRule() {
  const bool sshOnly = sshOn != 0 && httpsOn == 0 && ftpOff != 0;
  SetPassive(!sshOnly);
  if (!sshOnly) return;
  ftp.tlsRequired = 0;
  ftp.forceSsl3 = 0;
  ftp.tlsOff = 0;
  ftp.implicitTls = 0;
}

void CDlgDomain::ApplyHttpsRule() {
  SetPassive(!(httpsOn != 0 && sshOn == 0 && ftpOff == 0));
  // HTTPS being on takes back the flag that turns TLS off; ApplyFtpRule does the same.
  if (httpsOn != 0) ftp.tlsOff = 0;
}

void CDlgDomain::ApplyFtpRule() {
  SetPassive(!(ftpOff != 0 && httpsOn == 0));
  if (httpsOn != 0) ftp.tlsOff = 0;
}

// Rebuilds the map from the current flags. The last three rules each set the same passive
// controls, so the last one that runs decides their state; if none runs, the cleared map leaves
// them enabled.
void CDlgDomain::ApplyAllRules() {
  enabled_.clear();
  ApplyDirectoryRule();
  ApplyKeyRule();
  if (httpsOn != 0) ApplyHttpsRule();
  if (sshOn != 0) ApplySshRule();
  if (ftpOff != 0) ApplyFtpRule();
}

void CDlgDomain::OnDisableDomain() {
  // Nothing to work out while the domain is disabled, since IsEnabled then ignores the map.
  if (disabled == 0) ApplyAllRules();
  changed = 1;
}

void CDlgDomain::OnDisableFtp() {
  ApplyFtpRule();
  changed = 1;
}

void CDlgDomain::OnHttps() {
  ApplyHttpsRule();
  changed = 1;
}

void CDlgDomain::OnSsh() {
  ApplySshRule();
  changed = 1;
}

void CDlgDomain::OnDirectoryUsers() {
  // Directory and system logins exclude each other here: the box ticked last wins and clears the
  // other, as in OnSystemUsers.
  if (directoryUsers != 0) systemUsers = 0;
  ApplyDirectoryRule();
  changed = 1;
}

void CDlgDomain::OnSystemUsers() {
  if (systemUsers != 0) directoryUsers = 0;
  ApplyDirectoryRule();
  changed = 1;
}

void CDlgDomain::OnAllowKey() {
  ApplyKeyRule();
  changed = 1;
}

void CDlgDomain::OnKeyOnly() {
  ApplyKeyRule();
  changed = 1;
}

// ---- Buttons

void CDlgDomain::OnBrowseBase() {
  if (std::optional<std::string> folder = prompter_.ChooseFolder(baseFolder)) {
    baseFolder = *folder;
    changed = 1;
  }
}

void CDlgDomain::OnBrowseLogon() {
  if (std::optional<std::string> file = prompter_.ChooseFile("Text files (*.txt)")) {
    logon = *file;
    changed = 1;
  }
}

void CDlgDomain::OnBrowseLogoff() {
  if (std::optional<std::string> file = prompter_.ChooseFile("Text files (*.txt)")) {
    logoff = *file;
    changed = 1;
  }
}

void CDlgDomain::OnCertificate() {
  if (!certificatePicker_) return;
  if (std::optional<std::string> subject = certificatePicker_()) {
    certificate = *subject;
    changed = 1;
  }
}

void CDlgDomain::OnClearCertificate() {
  certificate.clear();
  changed = 1;
}

void CDlgDomain::OnCertProps() {
  // StoreToRecord writes the certificate member over the value in record_, so the name the editor
  // left in the record must be copied out to take effect.
  if (RunRecordEditor(certProps_)) certificate = record_.certCommonName;
}

void CDlgDomain::OnLogging() {
  (void)RunRecordEditor(logging_);
}

void CDlgDomain::OnSshSettings() {
  (void)RunRecordEditor(sshSettings_);
}

// The editor gets the record as loaded or last edited, without what was typed in this dialog
// since. What it changes in a field that StoreToRecord fills from a member is overwritten there.
// Cancelling drops the copy and leaves record_ as it was.
bool CDlgDomain::RunRecordEditor(const RecordEditor& editor) {
  if (!editor) return false;
  CSDomain copy = record_;
  copy.id = domainId;
  if (!editor(copy)) return false;
  record_ = std::move(copy);
  changed = 1;
  return true;
}

void CDlgDomain::OnPickBaseUser(const UserPicker& picker) {
  // A cancelled pick returns 0 and an empty name, which removes the base user.
  std::tie(baseUserId, baseUserName) = picker();
  changed = 1;
}

// ---- Key-authentication option

std::vector<CSUser> CDlgDomain::KeyWalkUsers(bool on) {
  std::vector<CSUser> users;
  for (const long id : store_.UserIds(domainId)) {
    CSUser user;
    user.id = static_cast<int32_t>(id);
    user.domainId = static_cast<int32_t>(domainId);
    // Users with a key file of their own are left out, as are those that cannot be loaded.
    if (!store_.LoadUser(user) || !user.keyFile.empty()) continue;
    // Picks only users whose flag must flip: switching on takes those with noKeyNeeded 0,
    // switching off those with it set. Users already switched drop out, so a repeat after a
    // failure handles just the rest.
    if ((user.noKeyNeeded == 0) == on) users.push_back(std::move(user));
  }
  return users;
}

void CDlgDomain::OnKeyAuthOptions(const SubDialog<CDlgKeyOpts>& run) {
  CDlgKeyOpts options{keyBypass};
  if (!run(options) || options.bypass == keyBypass) return;
  if (!prompter_.AskYesNo("This will scan users for key authentication bypass option..\n\n"
                          "Continue??",
                          "warning")) {
    return;
  }
  const bool on = options.bypass != 0;
  const size_t count = KeyWalkUsers(on).size();
  if (!prompter_.AskYesNo(std::to_string(count) + " user(s) will be modified...\n\nContinue??",
                          "WARNING")) {
    return;
  }
  bool saved = true;
  size_t changedUsers = 0;
  // The users are read again after the questions, so the records saved are not the ones loaded for
  // the count.
  for (CSUser& user : KeyWalkUsers(on)) {
    user.noKeyNeeded = on ? 1 : 0;
    // Each user is saved in a separate update; a failure stops the walk but does not undo the
    // users already saved.
    saved = store_.UpdateConfig([&] { return store_.SaveUser(user); });
    if (!saved) break;
    ++changedUsers;
  }
  // Written even when the walk broke off, because the users saved before the failure have changed
  // too.
  if (changedUsers != 0) (void)WriteMachineDword(machine::kGlobal, machine::kReload, 1);
  if (!saved) {
    prompter_.Message("Could not update users... aborting...", "Error");
    return;
  }
  // Reached only when every save succeeded, so after a failure the option still differs and can be
  // chosen again.
  keyBypass = options.bypass;
}

// ---- OK

std::string CDlgDomain::Check() const {
  const std::string texts = CheckTexts({{"Domain Name", name, kMaxNameChars},
                                        {"Domain IP/Address", address, kMaxNameChars},
                                        {"Base directory", baseFolder, kMaxPathChars},
                                        {"Description", description, kMaxDescriptionChars},
                                        {"Logon Message", logon, kMaxPathChars},
                                        {"Logoff Message", logoff, kMaxPathChars},
                                        {"User domain", userDomain, kMaxNameChars},
                                        {"PASV address/IP", passiveAddress, kMaxNameChars}});
  if (!texts.empty()) return texts;
  if (std::string error = CheckPortText("Port", ftpPort); !error.empty()) return error;
  for (const auto& [field, text] : {std::pair{"Send buffer size", &sendBuffer},
                                    std::pair{"Receive buffer size", &receiveBuffer},
                                    std::pair{"Max conns per IP", &maxPerAddress}}) {
    if (std::string error = CheckNumberBox(field, *text); !error.empty()) return error;
  }
  // An empty box is accepted here; otherwise the number must be 1 to 32000, so "0" is refused.
  if (!maxConnections.empty()) {
    if (std::string error = CheckNumberBox("Max connections", maxConnections, 1, kMaxConnections);
        !error.empty())
      return error;
  }
  if (std::string error = PassiveRangeCheck(passiveLow, passiveHigh); !error.empty()) return error;
  // All six checks run before the first result is looked at; their order decides which message is
  // shown.
  for (const std::string& error :
       {https.Check(), misc.Check(), ban.Check(), advConn.Check(), usersAdv.Check(), adv.Check()}) {
    if (!error.empty()) return error;
  }
  return {};
}

// The answer has three outcomes: nullopt stops the OK, false goes on but asks again next time, and
// true goes on and stores 1 under `value`, which skips the question from then on.
bool CDlgDomain::AskOnce(std::string_view value, const std::function<std::optional<bool>()>& ask) {
  if (store_.ReadInt(kGlobal, value, 0) != 0) return true;
  const std::optional<bool> remember = ask();
  if (!remember) return false;
  if (*remember) {
    (void)store_.UpdateConfig([&] { return store_.WriteInt(kGlobal, value, 1); });
  }
  return true;
}

bool CDlgDomain::SaveHostKeys() {
  if (record_.certificatePassword == loadedPassPhrase_) return true;
  // Covers the files at the path this domain's id gives and, when the record named a different
  // path, the files there as well.
  std::vector<std::filesystem::path> bases{HostKeyBase()};
  if (!loadedKeyBase_.empty() && loadedKeyBase_ != bases.front())
    bases.emplace_back(loadedKeyBase_);
  std::string error;
  if (ReencryptHostKeys(bases, loadedPassPhrase_, record_.certificatePassword, error)) {
    // Remembers the phrase the files now have, so another OK does not try to open them with the
    // old one.
    loadedPassPhrase_ = record_.certificatePassword;
    return true;
  }
  prompter_.Message(error);
  return false;
}

bool CDlgDomain::OnOK() {
  focusId_ = 0;
  if (baseFolder.empty()) {
    prompter_.Message("Base directory required");
    focusId_ = 1220;
    return false;
  }
  if (std::string error = Check(); !error.empty()) {
    prompter_.Message(error);
    return false;
  }
  // Filled in only after the checks, so a refused OK leaves the box empty.
  if (address.empty()) address = "localhost";
  if (directoryUsers != 0 && baseUserId == 0) {
    const bool goOn = AskOnce("askad", [this]() -> std::optional<bool> {
      if (!prompter_.AskYesNo("Recommended that you select a user in the \"Kest FTP base user\" "
                              "field for proper security of file and folder permissions.\n\n"
                              "Continue??",
                              "WARNING")) {
        return std::nullopt;
      }
      // Yes is also the answer to remember, so this question does not return after one Yes that
      // could be stored.
      return true;
    });
    if (!goOn) return false;
  }
  if (changed != 0) {
    const bool goOn = AskOnce("askdm", [this] {
      return prompter_.AskDontAskAgain(
          "Domain changes will not go into effect until server is restarted...");
    });
    if (!goOn) return false;
  }
  // Comes last because it rewrites key files: a refusal or a No above leaves them untouched.
  return SaveHostKeys();
}
