// Access-rule texts, one a line: read, added to a server's lists and checked against a few
// addresses. An allow rule without ":" or "*" moves to the deny list, where no host name is
// looked up, so the target never waits for DNS; both lists read the address part alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "net/CUT_AccessControl.h"
#include "store/AccessRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> rules;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string rule(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t comma = rule.find(',');
    if (comma != std::string::npos && std::atoi(rule.substr(0, comma).c_str()) == 0 &&
        rule.find_first_of(":*", comma) == std::string::npos)
      rule.replace(0, comma, "1");
    rules.push_back(std::move(rule));
  }
  CUT_AccessControl access;
  AddAccessRules(access, rules);
  for (const char* address : {"10.1.2.3", "127.0.0.1", "::1", "fe80::1", "255.255.255.255"})
    (void)access.IsAddressTextAllowed(address);
  return 0;
}
