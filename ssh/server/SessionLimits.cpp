#include "ssh/server/SessionLimits.h"

#include <algorithm>

namespace ssh {

int PreLoginSessionCap(int maxSessions) {
  if (maxSessions < 2) return maxSessions;
  return maxSessions - std::max(1, maxSessions / 4);
}

int PreLoginAddressCap(int maxSessions) {
  return std::max(2, PreLoginSessionCap(maxSessions) / 4);
}

bool SessionTally::TakeFile() {
  if (files_ >= kMaxOpenFiles) return false;
  ++files_;
  Hold();
  return true;
}

void SessionTally::ReleaseFile() {
  if (files_ == 0) return;
  --files_;
  Release();
}

bool SessionTally::TakeListing() {
  if (listings_ >= kMaxOpenListings) return false;
  ++listings_;
  Hold();
  return true;
}

void SessionTally::ReleaseListing() {
  if (listings_ == 0) return;
  --listings_;
  Release();
}

void SessionTally::Hold() {
  if (share_) share_->Hold();
}

void SessionTally::Release() {
  if (share_) share_->Release();
}

}  // namespace ssh
