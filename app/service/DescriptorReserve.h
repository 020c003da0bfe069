#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CSDomain;

namespace platform {
struct DescriptorLimit;
}

// The descriptors the service keeps free for its sessions and transfers, the logs, the store and
// the registry file, under an open file limit: the process's own files (kOwnFileDescriptors, which
// the listeners keep free) plus a quarter of the limit for the sessions.
inline constexpr uint64_t kReservedDescriptorShare = 4;
[[nodiscard]] uint64_t ReservedDescriptors(uint64_t limit);

// The descriptors the listeners of the domain take: for each of its servers (FTP, web, SSH) its
// stop event and a socket per listener (addresses times ports, at most ten).
[[nodiscard]] size_t DomainListenerDescriptors(const CSDomain& domain);

// True when the domain's listeners leave the reserve free under the limit as it is now (also when
// the limit cannot be read).
[[nodiscard]] bool DomainListenersFit(const CSDomain& domain);

// The system log line that names the domains left out for want of descriptors (their numbers,
// runs joined: "#3, #8-#12"), the limit, the reserve and how to raise the limit.
[[nodiscard]] std::string LeftOutDomainsLine(const std::vector<uint32_t>& ids,
                                             const platform::DescriptorLimit& limit);
