// kest_seam_exec [--seam FD] [--stats] [--refuse-rename FLAGS] [--refuse-links] -- PROGRAM [ARG...]
//
// Runs PROGRAM in its own process under the tests' seccomp filters: with --refuse-rename and
// --refuse-links, those calls are refused as RefuseCalls refuses them; with --seam, the calls a
// CallSeam watches stop, and the filter's listener goes to the seam over the Unix socket FD,
// which PROGRAM does not inherit. Exits 127 when it cannot.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tests/support/RefusedCalls.h"
#include "tests/support/SeamFilter.h"

namespace {

constexpr int kCannot = 127;

// What the command line asks for; the program's arguments start at `program`.
struct ShimOptions {
  int seam = -1;
  bool stats = false;
  kest::test::RefusedCalls refused;
  char** program = nullptr;
};

bool Parse(int argc, char** argv, ShimOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool valued = option == "--seam" || option == "--refuse-rename";
    if (valued && i + 1 >= argc) return false;
    if (option == "--") {
      options.program = argv + i + 1;
      return i + 1 < argc;
    }
    if (option == "--seam") {
      options.seam = std::atoi(argv[++i]);
    } else if (option == "--refuse-rename") {
      options.refused.renameFlags = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 0));
    } else if (option == "--stats") {
      options.stats = true;
    } else if (option == "--refuse-links") {
      options.refused.links = true;
    } else {
      return false;
    }
  }
  return false;
}

int Fail(const char* what) {
  std::fprintf(stderr, "kest_seam_exec: %s: %s\n", what, std::strerror(errno));
  return kCannot;
}

}  // namespace

int main(int argc, char** argv) {
  ShimOptions options;
  if (!Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kest_seam_exec [--seam FD] [--stats] [--refuse-rename FLAGS] "
                 "[--refuse-links] -- PROGRAM [ARG...]\n");
    return kCannot;
  }
  const bool refuses = options.refused.renameFlags != 0 || options.refused.links;
  if (refuses && !kest::test::RefuseCalls(options.refused)) return Fail("refused calls");
  if (options.seam >= 0) {
    const platform::UniqueFd listener = kest::test::InstallSeamFilter(options.stats);
    if (!listener.valid()) return Fail("seam filter");
    if (!kest::test::SendListener(options.seam, listener.get())) return Fail("seam socket");
    ::close(options.seam);
  }
  ::execvp(options.program[0], options.program);
  return Fail(options.program[0]);
}
