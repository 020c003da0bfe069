/*
 * Asks one DNS question through a resolver state of its own, so that naming another server affects
 * no other lookup in the process.
 */
#include "platform/DnsQuery.h"

#include <arpa/nameser.h>
#include <resolv.h>

#include <array>
#include <cstring>

namespace platform {

namespace {

// The resolver state of one query, closed on every path.
class ResolverState {
public:
  ResolverState() { std::memset(&state_, 0, sizeof state_); }
  ~ResolverState() {
    if (open_) res_nclose(&state_);
  }
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;

  [[nodiscard]] bool Open() {
    open_ = res_ninit(&state_) == 0;
    return open_;
  }
  struct __res_state* get() { return &state_; }

private:
  struct __res_state state_;
  bool open_ = false;
};

}  // namespace

bool DnsQueryHasAnswer(const std::string& name, int type, const sockaddr_in* nameServer) {
  ResolverState resolver;
  if (name.empty() || !resolver.Open()) return false;
  // This must follow Open, since res_ninit fills the server list from the system's configuration;
  // a count of 1 then hides the other entries.
  if (nameServer) {
    resolver.get()->nscount = 1;
    resolver.get()->nsaddr_list[0] = *nameServer;
  }
  std::array<unsigned char, NS_PACKETSZ * 4> answer{};
  const int length = res_nquery(resolver.get(), name.c_str(), ns_c_in, type, answer.data(),
                                static_cast<int>(answer.size()));
  // res_nquery gives -1 also for a missing name or a reply without answer records.
  return length > 0;
}

}  // namespace platform
