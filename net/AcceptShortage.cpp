#include "net/AcceptShortage.h"

#include <cerrno>

#include "platform/WinsockError.h"

namespace net {

bool AcceptShortage::IsShortage(int err) {
  return err == EMFILE || err == ENFILE;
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
