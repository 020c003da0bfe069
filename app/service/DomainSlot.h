#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/service/DomainServer.h"

// One started domain in the application's table: its running servers and its number.
struct DomainSlot {
  std::vector<std::unique_ptr<DomainServer>> servers;
  long domainNumber = 0;
  std::string domainName;
};
