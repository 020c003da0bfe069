#include "session/ClientDescriptors.h"

#include <cerrno>

#include "platform/DescriptorLimit.h"

namespace session {

uint64_t ClientReserve(uint64_t limit) {
  return 2 * platform::OwnFileDescriptors(limit);
}

int ClientOpenShortage(const ServerLogLine& log) {
  const uint64_t limit = platform::CurrentDescriptorLimit().soft;
  const uint64_t keep = ClientReserve(limit);
  const platform::KeepFreeAnswer answer = platform::KeepFree(keep);
  if (answer.shortageEnded != 0 && log) {
    log("Opening files and connections for clients again after " +
        std::to_string(answer.shortageEnded) + " refused");
  }
  if (answer.granted) return 0;
  if (answer.shortageBegins && log) {
    log("Too many open files: opens for clients refused while " + std::to_string(keep) +
        " or fewer of the open file limit " + std::to_string(limit) +
        " are free (kept for new connections and the server's own files)");
  }
  return EMFILE;
}

}  // namespace session
