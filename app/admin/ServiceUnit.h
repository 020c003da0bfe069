#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/admin/ServiceRecord.h"

// The systemd unit that starts a service of the local backend at boot: "<name>.service", written
// beside its record with the record's program. A service of root is a system unit
// (/etc/systemd/system, User= the installing account); another account's is a user unit
// (~/.config/systemd/user), which starts at that account's login, or at boot with lingering.
// KEST_HOME goes into the unit when this process has it. The test variables KEST_SYSTEMD_UNIT_DIR
// (the unit folder) and KEST_SYSTEMCTL (the systemctl program) stand in for the machine's.

struct ServiceUnitPlace {
  std::filesystem::path folder;
  bool userUnit = false;
};

[[nodiscard]] ServiceUnitPlace GetServiceUnitPlace();
[[nodiscard]] std::filesystem::path ServiceUnitFile(std::string_view name);

// The unit's text. `account` names User= of a system unit; `kestHome` the site when set.
[[nodiscard]] std::string ServiceUnitText(const ServiceRecord& record, bool userUnit,
                                          std::string_view account,
                                          const std::optional<std::string>& kestHome);

// Writes the unit of the record, has systemd read it and enables it (`automatic`) or disables it.
// "" or why not.
[[nodiscard]] std::string InstallServiceUnit(std::string_view name, const ServiceRecord& record,
                                             bool automatic);
// Disables and deletes the unit, when there is one. "" or why not.
[[nodiscard]] std::string RemoveServiceUnit(std::string_view name);
