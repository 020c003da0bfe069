#pragma once

#include <string>

// The information prompt ("Info") with a "Don't ask again" box. The opener writes its own "ask"
// value of section "Global" when the prompt ends with OK and the box is checked.
struct CDlgPrompt {
  std::string text;
  int dontAskAgain = 0;
};
