// Domain records in the configuration store: Domains\<id> and its "Virt" list.
#include <string>

#include "platform/CUT_StringList.h"
#include "records/CSDomain.h"
#include "store/CRegFuncSrvr.h"

namespace {

// Moves domain records between memory and their sections of the configuration store. The field
// tables of CSDomain drive loading, checking and saving alike, so an entry added there takes part
// in all three. Load and save take recordLock_ before fileLock_, and that order has to stay the
// same everywhere. The certificate password passes through the two-stage value cipher on its way
// in and out, and the virtual paths lie under the numbered keys "0", "1" and so on.
std::string DomainSection(uint32_t id) { return "Domains\\" + std::to_string(id); }

}  // namespace

// The caller sets domain.id. The result tells whether the section exists; the fields are filled in
// either case.
bool CRegFuncSrvr::LoadDomain(CSDomain& domain) {
  std::scoped_lock recordLock(recordLock_);
  const std::string section = DomainSection(domain.id);
  const std::string virt = section + "\\Virt";
  std::string secret;
  bool exists = false;
  {
    // One consistent view of the file for the whole record.
    std::scoped_lock fileLock(fileLock_);
    exists = opened_ && config_.Ini().FindSection(section) >= 0;
    for (const CSDomain::TextField& f : CSDomain::TextFields()) domain.*f.field = ReadStringWhole(section, f.name);
    secret = ReadStringWhole(section, "DI");
    for (const CSDomain::NumberField& f : CSDomain::NumberFields()) {
      // PWC is left out here because a default of 0 could not tell a missing value from a stored
      // 0; missing means level 1 below.
      if (std::string_view(f.name) != "PWC") domain.*f.field = ReadInt(section, f.name, 0);
    }
    // A non-zero legacy "DIPC" stands for password level 0.
    if (ValueExists(section, "DIPC")) {
      if (ReadInt(section, "DIPC", 0) != 0) domain.passwordLevel = 0;
    } else if (ValueExists(section, "PWC")) {
      domain.passwordLevel = ReadInt(section, "PWC", 0);
    } else {
      domain.passwordLevel = 1;
    }
    domain.reservedLg3 = ReadInt(section, "lg3", 0);
    domain.ClearVirtualPaths();
    for (size_t i = 0; i < CSDomain::kMaxVirtualPaths; ++i) {
      std::string path = ReadStringWhole(virt, std::to_string(i));
      // The first gap ends the list: with keys "0", "1" and "3" only two paths are loaded.
      if (path.empty()) break;
      domain.AddVirtualPath(path);
    }
  }
  // Runs after the file lock is released: a value that cannot be decrypted writes to the server
  // log, which may save the configuration.
  DecryptValue2(secret);
  domain.certificatePassword = std::move(secret);
  return exists;
}

bool CRegFuncSrvr::CanStoreDomain(const CSDomain& domain, std::string& secret) {
  for (const CSDomain::TextField& f : CSDomain::TextFields()) {
    if (!StoreFile::CanHold(domain.*f.field)) return false;
  }
  for (const std::string& path : domain.virtualPaths) {
    if (!StoreFile::CanHold(path)) return false;
  }
  secret = domain.certificatePassword;
  return EncryptValue2(secret);
}

bool CRegFuncSrvr::SaveDomain(const CSDomain& domain) {
  std::scoped_lock recordLock(recordLock_);
  std::string secret;
  // Everything is checked and encrypted before the first write, so a refused record leaves the
  // stored one as it was.
  if (!opened_ || !CanStoreDomain(domain, secret)) {
    std::scoped_lock fileLock(fileLock_);
    lastFileError_ = "Can't store domain " + std::to_string(domain.id) + ": a text or the certificate password cannot be stored";
    return false;
  }
  const std::string section = DomainSection(domain.id);
  const std::string virt = section + "\\Virt";
  std::scoped_lock fileLock(fileLock_);
  bool ok = true;
  // The write stands before "&& ok" so that one failure does not skip the writes after it.
  for (const CSDomain::TextField& f : CSDomain::TextFields()) ok = WriteString(section, f.name, domain.*f.field) && ok;
  ok = WriteString(section, "DI", secret) && ok;
  for (const CSDomain::NumberField& f : CSDomain::NumberFields()) {
    // LoadDomain prefers DIPC, so a left-over 1 would turn a saved level of 2 back into 0.
    if (std::string_view(f.name) == "PWC" && domain.passwordLevel != 0 && ValueExists(section, "DIPC")) {
      DeleteSection(section, "DIPC");
    }
    ok = WriteInt(section, f.name, domain.*f.field) && ok;
  }
  ok = WriteInt(section, "lg3", static_cast<int32_t>(domain.reservedLg3)) && ok;
  // Without this, a list cut from three paths to one would keep its old "1" and "2" and load them
  // again.
  DeleteSection(virt);
  for (size_t i = 0; i < domain.virtualPaths.size(); ++i) ok = WriteString(virt, std::to_string(i), domain.virtualPaths[i]) && ok;
  return ok;
}

bool CRegFuncSrvr::LoadVirtualPaths(CUT_StringList& list, uint32_t domainId) {
  CSDomain domain;
  domain.id = domainId;
  const bool exists = LoadDomain(domain);
  list.RemoveAll();
  for (const std::string& path : domain.virtualPaths) {
    const size_t first = path.find(',');
    // Splits at the first two commas only: "a,b,c,d" gives "a", "b" and "c,d". A path with fewer
    // commas is left out.
    const size_t second = first == std::string::npos ? first : path.find(',', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view text(path);
    list.AddEntry(text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1));
  }
  return exists;
}

// Compares the name exactly and returns -1 when no domain has it.
long CRegFuncSrvr::FindDomainByName(std::string_view name) {
  for (const long id : RecordIds("Domains")) {
    if (ReadStringWhole(DomainSection(static_cast<uint32_t>(id)), "D1") == name) return id;
  }
  return -1;
}
