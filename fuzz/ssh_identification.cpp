// The client's SSH identification line, and the server's line made from a version suffix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssh/transport/SshIdentification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int major = 0;
  int minor = 0;
  if (ssh::ParseIdentificationVersion(text, major, minor))
    (void)ssh::IsSupportedProtocolVersion(major, minor);
  (void)ssh::ServerIdentification(text);
  return 0;
}
