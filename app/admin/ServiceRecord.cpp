/*
 * Keeps each service as a small text file of "key=value" lines and reads it back.
 * WriteServiceRecord checks the values and joins the lines; ReadServiceRecord splits the text at
 * line feeds and hands each line to ParseLine, which fills the record. Neither takes the lock or
 * checks the name: a caller that reads, changes and writes has to hold LockServiceRecords
 * throughout and pass a name that IsServiceName accepts.
 */
#include "app/admin/ServiceRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/SiteFolders.h"

namespace {

constexpr std::string_view kDisplayName = "DisplayName";
constexpr std::string_view kProgram = "Program";
constexpr std::string_view kServiceType = "ServiceType";
constexpr std::string_view kStartType = "StartType";
constexpr std::string_view kErrorControl = "ErrorControl";

bool IsOneLine(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a view made from the pointer alone would end
  // before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool ParseNumber(std::string_view text, uint32_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, as in "2x"; from_chars itself reports a sign or a
  // value beyond 32 bits.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

void AddLine(std::string& text, std::string_view key, std::string_view value) {
  text.append(key).append("=").append(value).append("\n");
}

// One "key=value" line into the record; false for an unknown key or a bad number.
bool ParseLine(std::string_view line, ServiceRecord& record) {
  // Only the first "=" splits, so a value may hold more: "Program=--mode=fast" gives the value
  // "--mode=fast".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = line.substr(0, equals);
  const std::string_view value = line.substr(equals + 1);
  if (key == kDisplayName) {
    record.displayName = value;
    return true;
  }
  if (key == kProgram) {
    // Each Program line adds one word, so their order in the file is the argument order. A
    // repeated line of another key overwrites the earlier value.
    record.program.emplace_back(value);
    return true;
  }
  if (key == kServiceType) return ParseNumber(value, record.serviceType);
  if (key == kStartType) return ParseNumber(value, record.startType);
  if (key == kErrorControl) return ParseNumber(value, record.errorControl);
  return false;
}

}  // namespace

bool IsServiceName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::filesystem::path ServicesFolder() {
  return platform::GetSiteFolders().data / "services";
}

int OpenServicesFolder(bool create) {
  const std::filesystem::path folder = ServicesFolder();
  // EEXIST is no failure here, as the next check tells whether the entry is a folder. mkdir makes
  // one level only, so the data folder must already exist.
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return ec ? ec.value() : ENOTDIR;
  if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) return errno;
  return 0;
}

platform::FileLock LockServiceRecords() {
  return platform::FileLock(platform::GetSiteFolders().runtime / "services.lock");
}

std::filesystem::path ServiceRecordFile(std::string_view name) {
  return ServicesFolder() / name;
}

int ReadServiceRecord(std::string_view name, ServiceRecord& record) {
  std::string text;
  if (const int err = platform::ReadWholeFile(ServiceRecordFile(name), text); err != 0) return err;
  // Cleared only after the file was read: a read error leaves the caller's record untouched, while
  // EINVAL may leave it partly filled.
  record = {};
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    // Without a final line feed `end` is npos and the line is all that remains. An empty line has
    // no "=" and makes the record malformed.
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!ParseLine(line, record)) return EINVAL;
  }
  return record.program.empty() ? EINVAL : 0;
}

int WriteServiceRecord(std::string_view name, const ServiceRecord& record) {
  if (record.program.empty() || !IsOneLine(record.displayName)) return EINVAL;
  std::string text;
  AddLine(text, kDisplayName, record.displayName);
  for (const std::string& arg : record.program) {
    // A line break inside an argument would read back as a separate line, so the record is refused
    // before anything is written.
    if (!IsOneLine(arg)) return EINVAL;
    AddLine(text, kProgram, arg);
  }
  AddLine(text, kServiceType, std::to_string(record.serviceType));
  AddLine(text, kStartType, std::to_string(record.startType));
  AddLine(text, kErrorControl, std::to_string(record.errorControl));
  return platform::WriteFileAtomically(ServiceRecordFile(name), text, 0600);
}
