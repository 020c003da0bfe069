#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileLock.h"

// A service of the local service backend: one file per service, named after it, in the data
// folder's folder "services"; private (0600), replaced atomically.
struct ServiceRecord {
  std::string displayName;
  // The program and its arguments.
  std::vector<std::string> program;
  uint32_t serviceType = 0;
  uint32_t startType = 0;
  uint32_t errorControl = 0;
};

// Whether `name` can name a record: one plain file name (not empty, ".", "..", no "/" or NUL).
[[nodiscard]] bool IsServiceName(std::string_view name);

// The folder of the records: "services" in the data folder.
[[nodiscard]] std::filesystem::path ServicesFolder();
// Makes the folder (0700) when `create` is set and checks that it can be read and written.
// 0 or the errno of the failure.
[[nodiscard]] int OpenServicesFolder(bool create);

// Held while a record is checked and changed, so two changes never interleave.
[[nodiscard]] platform::FileLock LockServiceRecords();

// The record file of a valid name.
[[nodiscard]] std::filesystem::path ServiceRecordFile(std::string_view name);

// 0, ENOENT when there is none, EINVAL when it is malformed, or another errno.
[[nodiscard]] int ReadServiceRecord(std::string_view name, ServiceRecord& record);
// Replaces the record. EINVAL for a value holding a line break or NUL, or an empty program.
[[nodiscard]] int WriteServiceRecord(std::string_view name, const ServiceRecord& record);
