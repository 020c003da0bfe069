#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The machine-wide values of the system (the site's registry file). `section` is a key below the
// system's key ("Global"); an empty section is the system's key itself ("Cfg", "Certs"). The
// "64" forms name the same values: there is one view of the registry.

// 0 when the key or the value is missing or cannot be read.
[[nodiscard]] uint32_t ReadMachineDword(std::string_view section, std::string_view name);
// As ReadMachineDword, but a registry file that cannot be read is an error: 0 (`value` 0 when
// the value is missing) or the errno of the failure.
[[nodiscard]] int ReadMachineDwordChecked(std::string_view section, std::string_view name,
                                          uint32_t& value);
// Creates the key when needed and stores the number: returns the number when stored, else the
// errno of the failure.
uint32_t WriteMachineDword(std::string_view section, std::string_view name, uint32_t value);

// Empty when the key or the value is missing, unreadable or longer than kMaxMachineString bytes.
inline constexpr size_t kMaxMachineString = 32769;
[[nodiscard]] std::string ReadMachineString(std::string_view section, std::string_view name);
[[nodiscard]] std::string ReadMachineString64(std::string_view section, std::string_view name);
// Creates the key when needed and stores the text: 0, or the errno of the failure.
int WriteMachineString(std::string_view section, std::string_view name, std::string_view text);
int WriteMachineString64(std::string_view section, std::string_view name, std::string_view text);

// Sets a number and gives its value before, in one step between processes (0 when it was
// missing). Returns 0 or the errno of the failure.
[[nodiscard]] int ExchangeMachineDword(std::string_view section, std::string_view name, uint32_t value,
                                       uint32_t& previous);

// Names of the machine-wide values the configuration store and the service host share.
namespace machine {
inline constexpr std::string_view kGlobal = "Global";
inline constexpr std::string_view kConfigPath = "Cfg";     // key itself: path of config.dat
inline constexpr std::string_view kCertFolder = "Certs";   // key itself: certificate folder
inline constexpr std::string_view kServiceRun = "run";     // 1 while the service host runs a server
inline constexpr std::string_view kFlushRequest = "udbr";  // ask the service to save its files
inline constexpr std::string_view kReload = "dbr";
inline constexpr std::string_view kUserReload = "udrl";
inline constexpr std::string_view kDatabaseFailing =
    "odbcf";  // 1 once a database failure is logged
}  // namespace machine

// The service host's "run" value: set before it starts the server process, cleared when the
// service stops.
void SetServiceHostRunning(bool running);
