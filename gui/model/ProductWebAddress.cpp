/*
 * Returns the address fixed at compile time; building without it fails.
 */
#include "gui/model/ProductWebAddress.h"

#ifndef KEST_WEB_ADDRESS
#error KEST_WEB_ADDRESS is set by the build
#endif

std::string ProductWebAddress() {
  return KEST_WEB_ADDRESS;
}
