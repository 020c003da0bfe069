/*
 * Ties short keys to the members of a domain record through two constant tables of member
 * pointers, one for numbers and one for texts. Callers get the tables as spans and can walk a
 * record without naming its members. SetDefaults walks the same tables to blank a record, then
 * fills in the values that do not start at zero. Virtual paths and folders stay outside the
 * tables, in one capped list of strings.
 */
#include "records/CSDomain.h"

#include <array>

namespace {

using N = CSDomain::NumberField;
using T = CSDomain::TextField;

// Each row pairs a key with a pointer to member, applied to a record as this->*f.field. A number
// added here is also zeroed by SetDefaults; one left out has to be reset there by name, as
// reservedLg3 is. Some keys begin with another key, such as "SSHkRSA" and "SSHkRSABytes", so a
// lookup has to compare whole keys.
constexpr std::array kNumberFields = {
    N{"D4", &CSDomain::disabled},
    N{"DFTP", &CSDomain::ftpOff},
    N{"DBAN", &CSDomain::autoBansOff},
    N{"BANS", &CSDomain::banSeconds},
    N{"BANA", &CSDomain::failuresBeforeBan},
    N{"ACCNT", &CSDomain::listenBacklog},
    N{"DC", &CSDomain::tlsOff},
    N{"DF", &CSDomain::implicitTls},
    N{"DK", &CSDomain::tlsRequired},
    N{"DL", &CSDomain::refuseSsl2},
    N{"DLS", &CSDomain::refuseSsl3},
    N{"TLS10", &CSDomain::tls10},
    N{"TLS11", &CSDomain::tls11},
    N{"TLS12", &CSDomain::tls12},
    N{"TLS13", &CSDomain::tls13},
    N{"DWC", &CSDomain::dirWildcardsOff},
    N{"DLMT", &CSDomain::listingLimit},
    N{"PWC", &CSDomain::passwordLevel},
    N{"DD", &CSDomain::modeZOff},
    N{"DCLNT", &CSDomain::clntOff},
    N{"UTF8", &CSDomain::charsetMode},
    N{"MLSD", &CSDomain::machineListings},
    N{"UTF8S", &CSDomain::sshCharsetMode},
    N{"DG", &CSDomain::sshOn},
    N{"DSFTP", &CSDomain::sftpV4},
    N{"DX", &CSDomain::resolveAddress},
    N{"IPV4", &CSDomain::ipv4Only},
    N{"SSHkt", &CSDomain::hostKeyType},
    N{"SSHkRSA", &CSDomain::rsaHostKey},
    N{"SSHkDSA", &CSDomain::dsaHostKey},
    N{"SSHkEC", &CSDomain::ecdsaHostKey},
    N{"SSHkRSABytes", &CSDomain::rsaKeySize},
    N{"SSHkDSABytes", &CSDomain::dsaKeySize},
    N{"SSHkECType", &CSDomain::ecdsaCurveSize},
    N{"DNC", &CSDomain::userNameCaseIgnored},
    N{"DNN", &CSDomain::nagleOff},
    N{"DHS", &CSDomain::httpsOn},
    N{"GMT", &CSDomain::localListingTimes},
    N{"Zlib", &CSDomain::sshCompression},
    N{"sshh", &CSDomain::hideSshVersion},
    N{"banh", &CSDomain::reservedBanh},
    N{"scp", &CSDomain::scpOn},
    N{"fips", &CSDomain::fipsMode},
    N{"fipmod", &CSDomain::fipsVariant},
    N{"DS", &CSDomain::sendBuffer},
    N{"DR", &CSDomain::receiveBuffer},
    N{"DMC", &CSDomain::connectionLimit},
    N{"DMIP", &CSDomain::perAddressLimit},
    N{"RSPB", &CSDomain::byteCountInReply},
    N{"SH", &CSDomain::showHiddenFiles},
    N{"ASL", &CSDomain::followSymlinks},
    N{"DM", &CSDomain::refuseLowPorts},
    N{"DPL", &CSDomain::passivePortLow},
    N{"DPH", &CSDomain::passivePortHigh},
    N{"D5", &CSDomain::created},
    N{"D6", &CSDomain::ftpPort},
    N{"DSSHP", &CSDomain::sshPort},
    N{"DHSP", &CSDomain::httpsPort},
    N{"D8", &CSDomain::idleTimeout},
    N{"D9", &CSDomain::sessionLimit},
    N{"TmoT", &CSDomain::transferIdleLimit},
    N{"exendul", &CSDomain::uploadNotification},
    N{"exenddl", &CSDomain::downloadNotification},
    N{"exeures", &CSDomain::uploadCommandResult},
    N{"exedres", &CSDomain::downloadCommandResult},
    N{"SRty", &CSDomain::storageRetries},
    N{"DO1", &CSDomain::directoryLogins},
    N{"DO2", &CSDomain::windowsLogins},
    N{"otpc", &CSDomain::otpComplexity},
    N{"otpl", &CSDomain::otpLength},
    N{"DO7", &CSDomain::templateUser},
    N{"DO4", &CSDomain::keepDomainFolders},
    N{"DO5", &CSDomain::homeFromUserName},
    N{"DO6", &CSDomain::keyAuthentication},
    N{"DO8", &CSDomain::passwordWithKeys},
    N{"DO9", &CSDomain::keyBypassOption},
    N{"lg4", &CSDomain::activityLogOn},
    N{"lg1", &CSDomain::logRollOver},
    N{"lgngmt", &CSDomain::localLogTime},
    N{"lguser", &CSDomain::perUserLog},
    N{"L1", &CSDomain::logAll},
    N{"L2", &CSDomain::logStatus},
    N{"L3", &CSDomain::logUploads},
    N{"L4", &CSDomain::logDownloads},
    N{"L5", &CSDomain::logLogins},
    N{"L6", &CSDomain::logFolderCreation},
    N{"L7", &CSDomain::logDeletions},
    N{"L8", &CSDomain::logCommands},
    N{"L9", &CSDomain::logReplies},
    N{"LL0", &CSDomain::logCommandDetails},
};

// The port texts ftpPorts, sshPorts and httpsPorts are members apart from the numbers ftpPort,
// sshPort and httpsPort above; setting one does not change the other. "D1" is also the start of
// "D10", so whole keys matter here too.
constexpr std::array kTextFields = {
    T{"D1", &CSDomain::name},
    T{"D2", &CSDomain::address},
    T{"D3", &CSDomain::description},
    T{"D7", &CSDomain::baseFolder},
    T{"DMP", &CSDomain::passiveAddress},
    T{"DH", &CSDomain::certificate},
    T{"DJ", &CSDomain::hostKeyBase},
    T{"DA", &CSDomain::welcome},
    T{"DB", &CSDomain::goodbye},
    T{"DO3", &CSDomain::directoryServer},
    T{"D10", &CSDomain::directoryPath},
    T{"C1", &CSDomain::certCommonName},
    T{"C2", &CSDomain::certEmail},
    T{"C3", &CSDomain::certOrganization},
    T{"C4", &CSDomain::certUnit},
    T{"C5", &CSDomain::certCity},
    T{"C6", &CSDomain::certState},
    T{"C7", &CSDomain::certCountry},
    T{"C8", &CSDomain::reservedC8},
    T{"C9", &CSDomain::fallbackKeySize},
    T{"lg2", &CSDomain::logFolder},
    T{"dhkeys", &CSDomain::kexList},
    T{"cphssh", &CSDomain::cipherList},
    T{"hmacssh", &CSDomain::macList},
    T{"hkeyssh", &CSDomain::hostKeyList},
    T{"HTML", &CSDomain::pageRow},
    T{"HTMLH", &CSDomain::pageHeader},
    T{"HTMLF", &CSDomain::pageFooter},
    T{"PortsM", &CSDomain::ftpPorts},
    T{"PortsSSH", &CSDomain::sshPorts},
    T{"PortsHTTPS", &CSDomain::httpsPorts},
    T{"exedm", &CSDomain::postUploadCommand},
    T{"exedmd", &CSDomain::postDownloadCommand},
};

}  // namespace

// The span points at a constant table with static storage, so it may be kept for as long as the
// program runs.
std::span<const CSDomain::NumberField> CSDomain::NumberFields() { return kNumberFields; }

std::span<const CSDomain::TextField> CSDomain::TextFields() { return kTextFields; }

void CSDomain::SetDefaults() {
  for (const NumberField& f : kNumberFields) this->*f.field = 0;
  for (const TextField& f : kTextFields) (this->*f.field).clear();
  // These three are in neither table, so the loops miss them; without these lines a reused record
  // would keep its old password and paths.
  certificatePassword.clear();
  reservedLg3 = 0;
  virtualPaths.clear();

  // This has to follow the loops, which would set these back to 0. Members not named below stay 0
  // or empty, so sshOn starts as 0 and ftpPorts as an empty text beside ftpPort 21.
  clntOff = 1;
  refuseSsl3 = 1;
  passwordLevel = 1;
  sshCharsetMode = 1;
  fipsMode = 1;
  listenBacklog = 10;
  connectionLimit = 10;
  perAddressLimit = 3;
  refuseLowPorts = 1;
  ftpPort = 21;
  sshPort = 22;
  httpsPort = 443;
  idleTimeout = 600;
  otpLength = 6;
  localLogTime = 1;
}

bool CSDomain::AddVirtualPath(std::string_view text) {
  // A full list is left as it was. The text itself is not checked, so empty or repeated ones are
  // taken and count towards the limit.
  if (virtualPaths.size() >= kMaxVirtualPaths) return false;
  virtualPaths.emplace_back(text);
  return true;
}

bool CSDomain::AddVirtualFolder(std::string_view folderName, std::string_view path, std::string_view mapped) {
  // A comma in either of the first two parts would shift the borders between the parts. The last
  // part may hold commas, as it runs to the end: "docs", "/srv/docs" and "/a,b" become
  // "docs,/srv/docs,/a,b".
  if (folderName.find(',') != std::string_view::npos || path.find(',') != std::string_view::npos) return false;
  std::string text;
  // The 2 is for the commas: 4 + 9 + 4 + 2 = 19 characters in that example.
  text.reserve(folderName.size() + path.size() + mapped.size() + 2);
  text.append(folderName).append(1, ',').append(path).append(1, ',').append(mapped);
  // The limit on paths covers folders too, so false means either a comma in the first two parts or
  // a full list.
  return AddVirtualPath(text);
}
