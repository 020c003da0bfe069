/*
 * Tells descriptor shortages from other accept errors and turns a run of them into one first
 * report and one closing line, through a failure count that Count raises and End resets.
 */
#include "net/AcceptShortage.h"

#include <cerrno>

#include "platform/DescriptorLimit.h"
#include "platform/WinsockError.h"

namespace net {

bool AcceptShortage::IsShortage(int err) {
  return err == EMFILE || err == ENFILE;
}

int AcceptShortage::ReserveShortage() {
  const std::optional<uint64_t> free = platform::FreeDescriptors();
  // An unknown number of free descriptors counts as no shortage.
  if (!free) return 0;
  const uint64_t own = platform::OwnFileDescriptors(platform::CurrentDescriptorLimit().soft);
  return *free < own ? EMFILE : 0;
}

bool AcceptShortage::Count(int err) {
  error_ = err;
  return failures_++ == 0;
}

std::optional<std::string> AcceptShortage::End() {
  if (failures_ == 0) return std::nullopt;
  std::string line = "Accepting again after " + std::to_string(failures_) +
                     " failed accept(s): " + platform::SystemErrorText(error_);
  failures_ = 0;
  return line;
}

}  // namespace net
