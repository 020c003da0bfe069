/*
 * Works out how many file descriptors a domain's listeners will need and whether enough stay free
 * for sessions once they are open. The need is summed per enabled server and compared, together
 * with the reserve for the current soft limit, to the descriptors free right now. The same reserve
 * figure goes into the log line for domains that were left out, so the message and the decision
 * agree.
 */
#include "app/service/DescriptorReserve.h"

#include <algorithm>
#include <optional>

#include "net/ListenList.h"
#include "platform/DescriptorLimit.h"
#include "records/CSDomain.h"

namespace {

constexpr size_t kMaxListeners = 10;
constexpr size_t kMaxPiece = 100;

size_t ServerDescriptors(const CSDomain& domain, const std::string& portList, int port) {
  // An address field that splits into nothing still counts as one address. Two addresses with
  // three ports give 1 + 6 = 7; four addresses with five ports give 20, capped at 10, so 11.
  const size_t addresses = std::max<size_t>(net::SplitList(domain.address, kMaxPiece).size(), 1);
  const size_t ports = net::ListenPorts(portList, static_cast<uint16_t>(port)).size();
  return 1 + std::min(addresses * ports, kMaxListeners);
}

// "#3, #8-#12": the numbers in order, runs of consecutive numbers joined.
std::string NumberRuns(std::vector<uint32_t> ids) {
  // Runs are found by comparing neighbours, so the ids must be sorted first. A repeated id ends a
  // run: 3, 3, 4 gives "#3, #3-#4".
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (size_t i = 0; i < ids.size();) {
    size_t last = i;
    while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
    if (!text.empty()) text += ", ";
    text += "#" + std::to_string(ids[i]);
    if (last > i) text += "-#" + std::to_string(ids[last]);
    i = last + 1;
  }
  return text;
}

}  // namespace

uint64_t ReservedDescriptors(uint64_t limit) {
  return platform::kOwnFileDescriptors + limit / kReservedDescriptorShare;
}

size_t DomainListenerDescriptors(const CSDomain& domain) {
  size_t count = 0;
  if (domain.ftpOff == 0) count += ServerDescriptors(domain, domain.ftpPorts, domain.ftpPort);
  if (domain.httpsOn != 0) count += ServerDescriptors(domain, domain.httpsPorts, domain.httpsPort);
  if (domain.sshOn != 0) {
    // SSH without a port list of its own uses the FTP list, but still passes its own single port.
    const std::string& ports = domain.sshPorts.empty() ? domain.ftpPorts : domain.sshPorts;
    count += ServerDescriptors(domain, ports, domain.sshPort);
  }
  return count;
}

bool DomainListenersFit(const CSDomain& domain) {
  const std::optional<uint64_t> free = platform::FreeDescriptors();
  // An unknown count lets the domain start rather than holding it back.
  if (!free) return true;
  const uint64_t limit = platform::CurrentDescriptorLimit().soft;
  // With a soft limit of 1024 the reserve is kOwnFileDescriptors + 256, and the listeners must fit
  // beside it; an exact fit passes.
  return DomainListenerDescriptors(domain) + ReservedDescriptors(limit) <= *free;
}

std::string LeftOutDomainsLine(const std::vector<uint32_t>& ids,
                               const platform::DescriptorLimit& limit) {
  return "Too many open files: domains " + NumberRuns(ids) + " (" + std::to_string(ids.size()) +
         ") not started; open file limit " + std::to_string(limit.soft) + " (hard limit " +
         std::to_string(limit.hard) + "), " + std::to_string(ReservedDescriptors(limit.soft)) +
         " kept free for sessions; raise it with LimitNOFILE= in the service's unit or ulimit -n. "
         "They start when descriptors come free.";
}
