#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/service/DomainServer.h"
#include "session/ClientDescriptors.h"

// One started domain in the application's table: its running servers and its number.
struct DomainSlot {
  // Room for the connections the domain allows, kept free while it runs.
  std::unique_ptr<session::ConnectionRoom> room;
  std::vector<std::unique_ptr<DomainServer>> servers;
  long domainNumber = 0;
  std::string domainName;
};
