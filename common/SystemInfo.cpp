/*
 * Reports the kernel version, machine type, memory pressure and error texts, taken from uname,
 * /proc/meminfo and strerror_r. When a source cannot be read, the answers are zeros, an empty name
 * or "not low". Both error text functions build on SystemText, whose empty result means that the
 * code has no text.
 */
#include "common/SystemInfo.h"

#include <sys/utsname.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/AtomicFile.h"

namespace {

constexpr uint64_t kLowMemoryKiB = 2 * 1024;
constexpr uint64_t kHighLoadPercent = 98;

// Value in KiB of one "Name:   1234 kB" line of /proc/meminfo; 0 when missing.
uint64_t MemInfoValue(std::string_view memInfo, std::string_view name) {
  size_t pos = 0;
  while (pos < memInfo.size()) {
    const size_t end = std::min(memInfo.find('\n', pos), memInfo.size());
    const std::string_view line = memInfo.substr(pos, end - pos);
    pos = end + 1;
    // The colon must follow directly, so that "Swap" would not match the line "SwapFree:".
    if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ':') continue;
    unsigned long long value = 0;
    const std::string rest(line.substr(name.size() + 1));
    return std::sscanf(rest.c_str(), "%llu", &value) == 1 ? value : 0;
  }
  return 0;
}

bool IsReportedAndLow(uint64_t kib) {
  // 0 is also what MemInfoValue gives for a missing line, so it does not count as low.
  return kib != 0 && kib < kLowMemoryKiB;
}

// The system's text, or empty when it has none for the code.
std::string SystemText(int code) {
  if (code == 0) return "";
  char buf[256];
  // This strerror_r returns the text's address, which need not be `buf`, so the result is read and
  // not the buffer.
  const std::string text = ::strerror_r(code, buf, sizeof buf);
  if (text.starts_with("Unknown error")) return "";
  return text;
}

}  // namespace

int GetKernelVersion(int& major, int& minor) {
  major = 0;
  minor = 0;
  utsname name{};
  if (::uname(&name) != 0) return 0;
  int build = 0;
  // "6.1.12-x" gives 6 and 1 and returns 12; numbers the release lacks stay 0.
  std::sscanf(name.release, "%d.%d.%d", &major, &minor, &build);
  return build;
}

std::string GetMachineName() {
  utsname name{};
  if (::uname(&name) != 0) return {};
  return name.machine;
}

bool IsMemoryLow() {
  std::string memInfo;
  if (platform::ReadWholeFile("/proc/meminfo", memInfo) != 0) return false;
  const uint64_t total = MemInfoValue(memInfo, "MemTotal");
  const uint64_t available = MemInfoValue(memInfo, "MemAvailable");
  const uint64_t swapFree = MemInfoValue(memInfo, "SwapFree");
  // Checking `available` against `total` first keeps the unsigned subtraction from wrapping. With
  // 1000 in total and 20 available, 98000 reaches 98000 and memory is low.
  if (total != 0 && available <= total && (total - available) * 100 >= total * kHighLoadPercent) {
    return true;
  }
  return IsReportedAndLow(available) || IsReportedAndLow(available + swapFree);
}

std::string GetErrorText(int code) {
  std::string text = SystemText(code);
  if (text.empty()) return "Unknown error";
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

bool FormatSystemMessage(int code, std::string& out) {
  out = SystemText(code);
  return !out.empty();
}
