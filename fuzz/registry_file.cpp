// The registry file's text form: what it reads must write back to text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/RegistryData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::RegistryData read = platform::RegistryData::Parse(text);
  const std::string written = read.Serialize();
  if (platform::RegistryData::Parse(written).Serialize() != written) std::abort();
  return 0;
}
