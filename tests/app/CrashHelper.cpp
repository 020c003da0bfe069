// Meets the crash it is asked for, after installing the crash report: "segv" writes to a page it
// may not write, "abort" aborts, "exception" reports a C++ exception twice and prints the results.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/CrashReport.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view what = argv[1];
  if (!InstallCrashHandlers()) return 3;
  const CrashGuard guard("Exception - CMain");
  if (what == "segv") {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 4;
  }
  if (what == "abort") std::abort();
  if (what == "exception") {
    const int first = WriteCrashReport("Exception - CMain", "boom");
    const int second = WriteCrashReport("Exception - CMain", "again");
    std::printf("%d %d\n", first, second);
    return 0;
  }
  return 2;
}
