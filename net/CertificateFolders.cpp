/*
 * Maps certificate stores to folders on disk, one per location and upper-cased store name, and
 * names the files inside them. OpenStoreFolder is the checked way in: it validates the name, then
 * finds or makes the folder, while StoreFolder only composes the path. The four standard stores
 * are made on first use even when the caller did not ask for creation.
 */
#include "net/CertificateFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/SiteFolders.h"

namespace net {
namespace {

constexpr std::string_view kStandardStores[] = {"MY", "ROOT", "TRUST", "CA"};

std::string Upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

const char* LocationFolder(StoreLocation location) {
  return location == StoreLocation::kLocalMachine ? "machine" : "user";
}

// An existing folder counts as success, also when another process made it first. errno is tested
// before stat, which could overwrite it.
bool MakeFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<StoreLocation> LocationFromFlags(uint32_t flags) {
  // Only the location bits decide; other flags are ignored.
  switch (flags & CERT_SYSTEM_STORE_LOCATION_MASK) {
    case CERT_SYSTEM_STORE_CURRENT_USER:
      return StoreLocation::kCurrentUser;
    case CERT_SYSTEM_STORE_LOCAL_MACHINE:
      return StoreLocation::kLocalMachine;
    default:
      return std::nullopt;
  }
}

uint32_t FlagsFromLocation(StoreLocation location) {
  return location == StoreLocation::kLocalMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE
                                                  : CERT_SYSTEM_STORE_CURRENT_USER;
}

bool IsValidStoreName(std::string_view name) {
  // Without separators, "." or "..", a name stays a single folder below its location.
  if (name.empty() || name.size() > 99 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

bool IsStandardStore(std::string_view name) {
  const std::string upper = Upper(name);
  return std::find(std::begin(kStandardStores), std::end(kStandardStores), upper) !=
         std::end(kStandardStores);
}

// Does not validate the name. Case is folded, so "Root" and "ROOT" share the folder
// certs/user/ROOT for the current user.
std::filesystem::path StoreFolder(StoreLocation location, std::string_view name) {
  return platform::GetSiteFolders().data / "certs" / LocationFolder(location) / Upper(name);
}

bool OpenStoreFolder(StoreLocation location, std::string_view name, bool create) {
  if (!IsValidStoreName(name)) return false;
  const std::filesystem::path folder = StoreFolder(location, name);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!create && !IsStandardStore(name)) return false;
  // mkdir makes one level at a time, hence the order certs, location, store. The data folder
  // itself must already exist.
  return MakeFolder(folder.parent_path().parent_path()) && MakeFolder(folder.parent_path()) &&
         MakeFolder(folder);
}

std::vector<std::string> ListStoreNames(StoreLocation location) {
  std::vector<std::string> names(std::begin(kStandardStores), std::end(kStandardStores));
  std::vector<std::string> others;
  std::error_code ec;
  const std::filesystem::path base = StoreFolder(location, "MY").parent_path();
  // When base cannot be opened, the error code form gives an empty loop instead of an exception,
  // and only the standard names are returned.
  for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(ec) && IsValidStoreName(name) && !IsStandardStore(name)) {
      others.push_back(name);
    }
  }
  // Directory order is unspecified; sorting keeps the list stable after the standard names.
  std::sort(others.begin(), others.end());
  names.insert(names.end(), others.begin(), others.end());
  return names;
}

// A certificate and its key share the thumbprint as base name, used exactly as given, so both
// calls need the same spelling.
std::filesystem::path CertificateFile(const std::filesystem::path& folder,
                                      std::string_view thumbprint) {
  return folder / (std::string(thumbprint) + ".pem");
}

std::filesystem::path KeyFile(const std::filesystem::path& folder, std::string_view thumbprint) {
  return folder / (std::string(thumbprint) + ".key");
}

}  // namespace net
