#pragma once

// The FIPS options ("Settings"): whether the previous FIPS cipher choice is used.
struct CDlgSSHFIPS {
  int usePrevious = 0;
};
