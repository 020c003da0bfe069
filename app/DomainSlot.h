#pragma once

#include <memory>

#include "ftp/CUT_FTPServer.h"

// One started domain in the application's table: its servers (any may be absent) and its number.
struct DomainSlot {
  std::unique_ptr<CUT_FTPServer> ftp;
  std::unique_ptr<CUT_FTPServer> web;
  long domainNumber = 0;
};
