#pragma once

// One started domain in the application's table: its servers (any may be absent) and its number.
struct DomainSlot {
  long domainNumber = 0;
};
