#pragma once

#include <string>

// The product's web address that the about box and the splash show and open (a build setting).
[[nodiscard]] std::string ProductWebAddress();
