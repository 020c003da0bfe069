/*
 * Works out how many of a domain's sessions may still be waiting for login, and counts the SFTP
 * handles of one connection against fixed caps.
 */
#include "ssh/server/SessionLimits.h"

#include <algorithm>

namespace ssh {

int PreLoginSessionCap(int maxSessions) {
  if (maxSessions < 2) return maxSessions;
  // A limit of 100 leaves 75; with 2 or 3 the quarter rounds down to 0, so the minimum of one slot
  // is kept back.
  return maxSessions - std::max(1, maxSessions / 4);
}

int PreLoginAddressCap(int maxSessions) {
  return std::max(2, PreLoginSessionCap(maxSessions) / 4);
}

bool SessionTally::TakeFile() {
  if (files_ >= kMaxOpenFiles) return false;
  ++files_;
  return true;
}

void SessionTally::ReleaseFile() {
  // An unmatched release stops at zero: the unsigned count would otherwise wrap and make each
  // later take fail.
  if (files_ == 0) return;
  --files_;
}

bool SessionTally::TakeListing() {
  if (listings_ >= kMaxOpenListings) return false;
  ++listings_;
  return true;
}

void SessionTally::ReleaseListing() {
  if (listings_ == 0) return;
  --listings_;
}

}  // namespace ssh
