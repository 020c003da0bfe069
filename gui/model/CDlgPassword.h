#pragma once

#include <string>

// "Confirm password": the password typed a second time.
struct CDlgPassword {
  std::string confirmation;
};
