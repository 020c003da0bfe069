#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <vector>

namespace kest::test {

// Takes every descriptor of the process but `left` until destroyed, under a soft limit of
// `limit`, or a little above those open now when 0 (the hard limit may be very high). The free
// ones are listed afresh then and at the end, so the opens that ask (platform::KeepFree) see them.
class DescriptorsTaken {
public:
  explicit DescriptorsTaken(size_t left, size_t limit = 0);
  ~DescriptorsTaken();
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

private:
  rlimit saved_{};
  std::vector<int> taken_;
};

}  // namespace kest::test
