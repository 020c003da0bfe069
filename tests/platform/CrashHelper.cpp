// Meets the crash it is asked for, after installing the crash report: "segv" writes to a page it
// may not write, "abort" aborts, "overflow" overflows the stack of a second thread that made its
// signal stack as the program's threads do, "exception" reports a C++ exception twice and prints
// the results.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/CrashReport.h"
#include "platform/SignalStack.h"

namespace {

volatile bool g_deeper = true;

int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_deeper) return 0;
  return Recurse(depth + 1) + frame[0];
}

void OverflowThread() {
  const platform::SignalStack signalStack;
  const platform::CrashGuard guard("Exception - CFTPThread");
  std::printf("%d\n", Recurse(0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view what = argv[1];
  if (!platform::InstallCrashHandlers()) return 3;
  const platform::CrashGuard guard("Exception - CMain");
  if (what == "segv") {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    return 4;
  }
  if (what == "abort") std::abort();
  if (what == "overflow") {
    std::thread(OverflowThread).join();
    return 4;
  }
  if (what == "exception") {
    const int first = platform::WriteCrashReport("Exception - CMain", "boom");
    const int second = platform::WriteCrashReport("Exception - CMain", "again");
    std::printf("%d %d\n", first, second);
    return 0;
  }
  return 2;
}
