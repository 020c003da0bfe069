/*
 * Fills the splash texts and counts timer ticks down: with 3 seconds the ticks show "3", "2" and
 * "1", and the fourth returns true.
 */
#include "gui/model/CDlgSplash.h"

#include "app/service/CserverApp.h"
#include "gui/model/ProductWebAddress.h"

void CDlgSplash::OnInitDialog() {
  versionLine = CserverApp::GetVersionText();
  copyrightLine = CserverApp::GetCopyrightLine();
  webAddress = ProductWebAddress();
  counter_ = 0;
}

bool CDlgSplash::OnTimer() {
  const int shown = counter_++;
  if (shown >= secondsToShow_) return true;
  if (secondsToShow_ > 1) countdown = std::to_string(secondsToShow_ - shown);
  return false;
}
