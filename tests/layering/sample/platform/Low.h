#pragma once

// A lower layer that reaches up: the checker must report this include.
#include "common/High.h"
