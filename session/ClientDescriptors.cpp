#include "session/ClientDescriptors.h"

#include <cerrno>

#include "platform/DescriptorLimit.h"

namespace session {

uint64_t ClientReserve(uint64_t limit) {
  const uint64_t own = platform::OwnFileDescriptors(limit);
  return own + own / 2;
}

int ClientOpenShortage(bool* first) {
  const platform::KeepFreeAnswer answer =
      platform::KeepFree(ClientReserve(platform::CurrentDescriptorLimit().soft));
  if (first != nullptr) *first = answer.shortageBegins;
  return answer.granted ? 0 : EMFILE;
}

}  // namespace session
