#include "ssh/server/SessionLimits.h"

#include <algorithm>

namespace ssh {

int PreLoginSessionCap(int maxSessions) {
  if (maxSessions < 2) return maxSessions;
  return maxSessions - std::max(1, maxSessions / 4);
}

bool SessionTally::TakeFile() {
  if (m_files >= kMaxOpenFiles) return false;
  ++m_files;
  return true;
}

void SessionTally::ReleaseFile() {
  if (m_files > 0) --m_files;
}

bool SessionTally::TakeListing() {
  if (m_listings >= kMaxOpenListings) return false;
  ++m_listings;
  return true;
}

void SessionTally::ReleaseListing() {
  if (m_listings > 0) --m_listings;
}

bool SessionTally::TakeListingBytes(size_t bytes) {
  if (bytes > kMaxListingBytes - m_listingBytes) return false;
  m_listingBytes += bytes;
  return true;
}

void SessionTally::ReleaseListingBytes(size_t bytes) {
  m_listingBytes -= std::min(bytes, m_listingBytes);
}

}  // namespace ssh
