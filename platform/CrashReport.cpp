/*
 * Writes at most one crash report per process, from a fatal signal or on request through
 * WriteCrashReport. InstallCrashHandlers collects paths, names and system facts while allocating
 * is still allowed, then registers the handler. At a crash the handler claims a one-shot flag and
 * the report is built in a global buffer, flushed to the file as it fills. Modules and guard pages
 * come from /proc/self/maps, and doubtful memory is read by a system call that fails instead of
 * faulting. CrashGuard supplies the thread's location; afterwards the signal ends the process,
 * optionally once the program has been started again.
 */
#include "platform/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/SignalStack.h"
#include "platform/SiteFolders.h"

namespace platform {

namespace {

// Everything below is process-wide because a signal handler can reach nothing else. The facts
// are filled by InstallCrashHandlers before the handlers exist; afterwards only the writer that
// wins the one-shot flag touches the report buffer.

constexpr const char* kReportName = "coredump.log";
constexpr const char* kBuildText = "778";
constexpr size_t kPathSize = 4096;
constexpr size_t kBufferSize = 8192;
// With at most this much waiting, a Put still finds 1024 free bytes, so short texts are not split
// between two writes.
constexpr size_t kFlushAbove = 7168;
constexpr int kStackFrames = 62;
// Counted in 8-byte words, four to a line: 768 lines covering 24576 bytes.
constexpr int kStackWords = 3072;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Fixed arrays, so the handler can read them without allocating; CopyText cuts longer values to
// fit.
struct CrashFacts {
  char reportPath[kPathSize];
  char fallbackPath[kPathSize];
  char programPath[kPathSize];
  char programName[256];
  char userName[200];
  char system[400];
  long processors;
  long utcOffset;  // seconds east of UTC when the handlers were installed
  char rerunArgument[64];
};

// `used` never exceeds kBufferSize, and `fd` must be open before the first Put, because any Put
// may flush.
struct ReportBuffer {
  char text[kBufferSize];
  size_t used;
  int fd;
};

CrashFacts g_facts;
ReportBuffer g_report;
// Goes from true to false once and is never set again, so a second crash, even one while the
// report is being written, produces no other report.
std::atomic<bool> g_reportPending{true};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_rerun{false};
// The initial-exec model gives the handler a fixed thread offset to read, with no lazy allocation
// on first access.
__attribute__((tls_model("initial-exec"))) thread_local const char* t_location = nullptr;

// ---- Async-signal-safe text helpers

void CopyText(char* to, size_t size, const char* from) {
  size_t i = 0;
  // Stops one short of the size to leave room for the terminator: "abcde" into 4 bytes becomes
  // "abc". A null source gives an empty text; the size must be at least 1.
  for (; from != nullptr && from[i] != '\0' && i + 1 < size; ++i) to[i] = from[i];
  to[i] = '\0';
}

size_t TextLength(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void FlushCrashReport() {
  size_t done = 0;
  while (done < g_report.used) {
    const ssize_t n = ::write(g_report.fd, g_report.text + done, g_report.used - done);
    if (n < 0 && errno == EINTR) continue;
    // When the file takes no more, the rest of the buffer is dropped, so the report carries on and
    // the process can still end.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  g_report.used = 0;
}

void Put(const char* text, size_t length) {
  if (g_report.used > kFlushAbove) FlushCrashReport();
  while (length > 0) {
    // A long text is split at the buffer's end: with 7000 bytes waiting, 2000 more go in as 1192,
    // a flush, then 808.
    const size_t room = kBufferSize - g_report.used;
    const size_t part = length < room ? length : room;
    std::memcpy(g_report.text + g_report.used, text, part);
    g_report.used += part;
    text += part;
    length -= part;
    if (g_report.used == kBufferSize) FlushCrashReport();
  }
}

void Put(const char* text) {
  Put(text, TextLength(text));
}

// A number in `base` (10 or 16, upper-case digits), at least `width` digits wide, padded with
// `pad`.
void PutNumber(unsigned long long value, unsigned base, int width = 0, char pad = '0') {
  char digits[32];
  int n = 0;
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    // Digits come out lowest first and are reversed below: 255 in base 16 with width 8 is stored
    // as F, F and printed as 000000FF.
    digits[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    value /= base;
  } while (value != 0 && n < 32);
  char out[40];
  int at = 0;
  for (int i = n; i < width && at < 20; ++i) out[at++] = pad;
  while (n > 0) out[at++] = digits[--n];
  Put(out, static_cast<size_t>(at));
}

void PutSigned(long long value) {
  if (value < 0) {
    Put("-");
    // Negating the smallest value directly would overflow. For -5 this takes -4, turns it into 4
    // and adds 1 after the conversion to unsigned.
    PutNumber(static_cast<unsigned long long>(-(value + 1)) + 1, 10);
    return;
  }
  PutNumber(static_cast<unsigned long long>(value), 10);
}

void PutHex(uintptr_t value) {
  PutNumber(value, 16, 16);
}

// "%d/%d/%d %02d:%02d:%02d" of seconds since 1970 (month, day, year), shifted by the offset.
void PutTime(long long seconds) {
  seconds += g_facts.utcOffset;
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a correction: -1 second becomes day -1
  // with 86399 seconds left.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Civil date from a day count (days since 1970-01-01).
  days += 719468;
  // Splits the days into eras of 400 years, each 146097 days long, with years starting in March so
  // that a leap day comes last. Day 0 arrives as 719468: era 4, day 135080 of the era, year 369 of
  // the era, day 306 of that year, which gives month 1, day 1 and, with January counted into the
  // next year, 1970.
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long mp = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  PutSigned(month);
  Put("/");
  PutSigned(day);
  Put("/");
  PutSigned(year);
  Put(" ");
  PutNumber(static_cast<unsigned long long>(rest / 3600), 10, 2);
  Put(":");
  PutNumber(static_cast<unsigned long long>(rest / 60 % 60), 10, 2);
  Put(":");
  PutNumber(static_cast<unsigned long long>(rest % 60), 10, 2);
}

// Copies memory of this process that may not be readable: false instead of a fault.
bool ReadMemory(uintptr_t address, void* to, size_t length) {
  iovec local{to, length};
  iovec remote{reinterpret_cast<void*>(address), length};
  // The kernel does the copying, so an unmapped address makes the call fail instead of raising
  // another signal. A partial copy counts as failure too.
  return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(length);
}

const char* SignalText(int sig, int code) {
  switch (sig) {
    // No signal: the report was asked for through WriteCrashReport.
    case 0:
      return "a C++ Exception";
    case SIGSEGV:
      return "an Access Violation";
    case SIGBUS:
      return code == BUS_ADRALN ? "a Datatype Misalignment" : "an In Page Error";
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? "a Privileged Instruction"
                                                      : "an Illegal Instruction";
    case SIGABRT:
      return "an Abort";
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV:
          return "an Integer Divide by Zero";
        case FPE_INTOVF:
          return "an Integer Overflow";
        case FPE_FLTDIV:
          return "a Float Divide by Zero";
        case FPE_FLTOVF:
          return "a Float Overflow";
        case FPE_FLTUND:
          return "a Float Underflow";
        case FPE_FLTRES:
          return "a Float Inexact Result";
        case FPE_FLTINV:
          return "a Float Invalid Operation";
        case FPE_FLTSUB:
          return "a Array Bounds Exceeded";
        default:
          return "an Unknown exception type";
      }
    default:
      return "an Unknown exception type";
  }
}

// ---- /proc/self/maps, read line by line without allocating

template <typename Visit>
void ForEachMapLine(Visit visit) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char chunk[4096];
  // Kept across reads, since a line may begin in one chunk and end in the next. Characters beyond
  // 1023 are dropped, and the visitor gets the cut line.
  char line[1024];
  size_t length = 0;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (length + 1 < sizeof line) line[length++] = chunk[i];
        continue;
      }
      line[length] = '\0';
      visit(line);
      length = 0;
    }
  }
  ::close(fd);
}

// Leaves `text` at the first character that is no digit, which lets MapLinePath read both ends of
// "start-end" in turn. Only lower-case digits count, as the kernel writes them.
uintptr_t ParseHex(const char*& text) {
  uintptr_t value = 0;
  for (;; ++text) {
    const char c = *text;
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<uintptr_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<uintptr_t>(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

// The path of a maps line ("" when it names none), and its address range.
const char* MapLinePath(const char* line, uintptr_t& start, uintptr_t& end) {
  const char* at = line;
  start = ParseHex(at);
  if (*at == '-') ++at;
  end = ParseHex(at);
  // The fields before the path hold no slash, so the first one starts it; names such as [stack]
  // have none and give "".
  const char* path = line;
  while (*path != '\0' && *path != '/') ++path;
  return path;
}

// A fault on memory nobody may touch (a guard page or no mapping) close to the stack pointer:
// the way a stack overflow faults.
constexpr uintptr_t kGuardReach = 64 * 1024;

bool FaultInStackGuard(uintptr_t address, uintptr_t sp) {
  // Measured both ways, because the faulting access can lie below or above the stack pointer.
  const uintptr_t distance = address < sp ? sp - address : address - sp;
  if (distance > kGuardReach) return false;
  bool accessible = false;
  ForEachMapLine([&](const char* line) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    (void)MapLinePath(line, start, end);
    // A mapping without any permission is a guard page. An address that no line covers also leaves
    // `accessible` false.
    if (address >= start && address < end && std::strstr(line, " ---p ") == nullptr)
      accessible = true;
  });
  return !accessible;
}

void FindModule(uintptr_t pc, char* name, size_t size) {
  CopyText(name, size, "Unknown");
  ForEachMapLine([&](const char* line) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    const char* path = MapLinePath(line, start, end);
    // The end of a range is exclusive. Code in memory that belongs to no file leaves the name at
    // "Unknown".
    if (pc < start || pc >= end || *path == '\0') return;
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
      if (*p == '/') base = p + 1;
    }
    CopyText(name, size, base);
  });
}

// ---- The report

struct Registers {
  uintptr_t pc = 0;
  uintptr_t sp = 0;
  bool writeFault = false;
};

// Without a signal context all values stay zero, which the callers take as unknown: they then
// leave out the code bytes, the stack words and the overflow test.
Registers ReadRegisters(const void* context) {
  Registers r;
#if defined(__x86_64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    r.pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    // Bit 1 of the x86 page-fault error code is set when the access was a write.
    r.writeFault = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  }
#elif defined(__aarch64__)
  if (context != nullptr) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    r.pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
  }
#else
  (void)context;
#endif
  return r;
}

void PutSystemBlock() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Put("Error occurred at ");
  PutTime(now.tv_sec);
  Put(".\r\n");
  Put(g_facts.programPath);
  Put(", run by ");
  Put(g_facts.userName);
  Put(".\r\nOperating system:  ");
  Put(g_facts.system);
  Put(".\r\n");
  PutSigned(g_facts.processors);
  Put(" processor(s).\r\n");
  struct sysinfo info {};
  // Without a total there is nothing to divide by, so the memory lines are left out.
  if (::sysinfo(&info) != 0 || info.totalram == 0) return;
  const unsigned long long unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  const auto megabytes = [&](unsigned long long amount) {
    // Rounds up to whole megabytes: a single byte counts as 1, and 0 stays 0.
    return (amount * unit + 1048575) / 1048576;
  };
  // With a quarter of the memory free this prints 75.
  PutNumber(100 - info.freeram * 100 / info.totalram, 10);
  Put("% memory in use.\r\n");
  const struct {
    unsigned long long amount;
    const char* text;
  } lines[] = {
      {info.totalram, " MBytes physical memory.\r\n"},
      {info.freeram, " MBytes physical memory free.\r\n"},
      {info.totalswap, " MBytes paging file.\r\n"},
      {info.freeswap, " MBytes paging file free.\r\n"},
  };
  for (const auto& line : lines) {
    PutNumber(megabytes(line.amount), 10);
    Put(line.text);
  }
}

void PutStackBlock(uintptr_t sp) {
  void* frames[kStackFrames];
  // The frames are those of the running thread and include the handler's own. InstallCrashHandlers
  // has already made one call, which loads what backtrace needs.
  const int count = ::backtrace(frames, kStackFrames);
  for (int i = 0; i < count; ++i) {
    PutHex(reinterpret_cast<uintptr_t>(frames[i]));
    Put(" ");
  }
  Put("\r\n\r\n");
  if (sp == 0) return;
  for (int line = 0; line < kStackWords / 4; ++line) {
    const uintptr_t address = sp + static_cast<uintptr_t>(line) * 32;
    uint64_t words[4];
    // Near the outer end of the stack the dump can run past the mapping; it then stops with a note
    // and the rest of the report follows.
    if (!ReadMemory(address, words, sizeof words)) {
      Put("Exception encountered during stack dump.\r\n");
      return;
    }
    Put("0x");
    PutHex(address);
    Put(": ");
    for (uint64_t word : words) {
      PutHex(word);
      Put(" ");
    }
    // The same 32 bytes again as text, with a dot for whatever is not printable ASCII.
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    char shown[sizeof words];
    for (size_t i = 0; i < sizeof words; ++i)
      shown[i] = bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.';
    Put(shown, sizeof shown);
    Put("\r\n");
  }
  Put("\r\n");
}

// One entry per mapped file: its path, the range its mappings span, its size and time.
struct ModuleEntry {
  char path[kPathSize];
  uintptr_t base;
  uintptr_t end;
};

void PutModule(const ModuleEntry& module, int number) {
  Put("Module ");
  PutSigned(number);
  Put("\r\n");
  Put(module.path);
  Put("\r\nImage Base: 0x");
  PutHex(module.base);
  Put("  Image Size: 0x");
  PutNumber(module.end - module.base, 16, 8);
  Put("\r\nFile Size:  ");
  struct stat info {};
  if (::stat(module.path, &info) == 0) {
    PutNumber(static_cast<unsigned long long>(info.st_size), 10);
    // Pads the size to ten columns: 123456 has six digits and gets four spaces, as n runs from
    // 123456 to 123456000. Zero starts at 10, since multiplying it would never end the loop.
    for (off_t n = info.st_size < 1 ? 10 : info.st_size; n < 1000000000; n *= 10) Put(" ");
    Put("  File Time:  ");
    PutTime(info.st_mtime);
  }
  Put("\r\n\r\n");
}

void PutModules() {
  Put("Modules:\r\n\r\n");
  // Static because its path alone takes 4 KB, much for a signal stack. Only the caller that
  // claimed the report gets here, so nobody else uses it.
  static ModuleEntry module;
  module.path[0] = '\0';
  int number = 0;
  ForEachMapLine([&](const char* line) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    const char* path = MapLinePath(line, start, end);
    if (*path == '\0') return;
    // The kernel lists mappings by address, so a file's segments normally follow each other and
    // only extend the end. Lines without a path are skipped above and do not break the run.
    if (std::strcmp(path, module.path) == 0) {
      module.end = end;
      return;
    }
    if (module.path[0] != '\0') PutModule(module, ++number);
    CopyText(module.path, sizeof module.path, path);
    module.base = start;
    module.end = end;
  });
  // A module is written when the next path appears, so the last one is still waiting here.
  if (module.path[0] != '\0') PutModule(module, ++number);
}

int OpenReport() {
  for (const char* path : {g_facts.reportPath, g_facts.fallbackPath}) {
    if (path[0] == '\0') continue;
    // O_TRUNC drops an earlier report, O_NOFOLLOW refuses a symbolic link as the last part of the
    // path, and O_SYNC has each flush stored before the next step. The mode given here applies
    // only to a new file, so fchmod sets it for an existing one.
    const int fd =
        ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_SYNC, 0600);
    if (fd < 0) continue;
    ::fchmod(fd, 0600);
    return fd;
  }
  return -1;
}

// True for the one caller that writes the process's report.
bool ClaimReport() {
  // The exchange is atomic: of several threads crashing together, one sees true.
  return g_reportPending.exchange(false);
}

// Writes the report (its caller claimed it): 1 when written.
int WriteReport(int sig, const siginfo_t* info, const void* context, const char* location,
                const char* what) {
  g_report.fd = OpenReport();
  // The claim is not given back here, so no later call tries again.
  if (g_report.fd < 0) {
    static const char kMessage[] = "Error creating exception report...\r\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return 0;
  }
  g_report.used = 0;
  const Registers registers = ReadRegisters(context);
  char module[256];
  FindModule(registers.pc, module, sizeof module);

  // An overflow arrives as an ordinary SIGSEGV; only the fault address, compared with the stack
  // pointer, tells it apart.
  const bool overflow = sig == SIGSEGV && info != nullptr && registers.sp != 0 &&
                        FaultInStackGuard(reinterpret_cast<uintptr_t>(info->si_addr), registers.sp);
  Put(g_facts.programName);
  Put(" build #");
  Put(kBuildText);
  Put(", caused ");
  Put(overflow ? "a Stack Overflow" : SignalText(sig, info != nullptr ? info->si_code : 0));
  Put(" (signal ");
  PutSigned(sig);
  Put(") \r\nin module ");
  Put(module);
  Put(" at ");
  PutHex(registers.pc);
  Put(".\r\n\r\nException in ");
  Put(location);
  Put(".\r\n");
  if (what != nullptr) {
    Put("Exception text: ");
    Put(what);
    Put("\r\n");
  }
  PutSystemBlock();
  if ((sig == SIGSEGV || sig == SIGBUS) && info != nullptr) {
    Put(registers.writeFault ? "Write to" : "Read from");
    Put(" location ");
    PutHex(reinterpret_cast<uintptr_t>(info->si_addr));
    Put(" caused an access violation.\r\n");
  }
  Put("\r\n\r\nBytes at CS:RIP:\r\n");
  unsigned char code[32];
  // The program counter may itself be the bad address, after a jump through a wild pointer for
  // instance, so the code is read through ReadMemory as well.
  if (registers.pc != 0 && ReadMemory(registers.pc, code, sizeof code)) {
    for (unsigned char byte : code) {
      PutNumber(byte, 16, 2);
      Put(" ");
    }
  }
  Put("\r\n\r\nStack:\r\n\r\n");
  PutStackBlock(registers.sp);
  PutModules();
  Put("\r\n===== [end ");
  Put(kReportName);
  Put("] =====\r\n");
  FlushCrashReport();
  ::close(g_report.fd);
  g_report.fd = -1;
  return 1;
}

// Starts the program again with the rerun argument. A raw clone: the child runs no fork handler,
// unblocks the signals (the handler's signal is blocked) and replaces itself at once.
void RunAgain() {
  // When the program's path could not be read it holds "Unknown", which is not absolute and must
  // not be executed.
  if (g_facts.programPath[0] != '/') return;
  // The parent gets the child's pid, or -1 on failure, and returns to finish the crash; only the
  // child sees 0 and goes on.
  if (::syscall(SYS_clone, SIGCHLD, 0, nullptr, nullptr, 0) != 0) return;
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  char* argv[] = {g_facts.programPath, g_facts.rerunArgument, nullptr};
  ::execve(g_facts.programPath, argv, environ);
  ::_exit(127);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // A thread that loses the claim skips straight to raising the signal. The program starts again
  // only after a report was really written.
  if (ClaimReport() &&
      WriteReport(sig, info, context, t_location != nullptr ? t_location : "main", nullptr) == 1 &&
      g_rerun.load(std::memory_order_acquire)) {
    RunAgain();
  }
  errno = savedErrno;
  // The handler was reset to the default on entry: the signal ends the process once this returns.
  ::raise(sig);
}

// Runs outside the handler because the user lookup, the time zone conversion and std::string may
// allocate or take locks.
void PrepareFacts() {
  const SiteFolders folders = GetSiteFolders();
  CopyText(g_facts.reportPath, kPathSize, (folders.data / kReportName).c_str());
  CopyText(g_facts.fallbackPath, kPathSize, (folders.runtime / kReportName).c_str());
  const ssize_t n = ::readlink("/proc/self/exe", g_facts.programPath, kPathSize - 1);
  // readlink adds no terminator; a failure returns -1 and is turned into an empty text before
  // "Unknown" replaces it.
  g_facts.programPath[n > 0 ? n : 0] = '\0';
  if (n <= 0) CopyText(g_facts.programPath, kPathSize, "Unknown");
  const char* base = std::strrchr(g_facts.programPath, '/');
  CopyText(g_facts.programName, sizeof g_facts.programName,
           base != nullptr ? base + 1 : g_facts.programPath);

  std::string user = "Unknown";
  char buffer[16384];
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    user = found->pw_name;
  CopyText(g_facts.userName, sizeof g_facts.userName, user.c_str());

  utsname names{};
  std::string system = "unknown system";
  if (::uname(&names) == 0) {
    system = std::string(names.sysname) + " (" + names.release + ", " + names.machine + ")";
  }
  CopyText(g_facts.system, sizeof g_facts.system, system.c_str());
  g_facts.processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Taken once, so a later change to or from summer time does not show in the report's times.
  g_facts.utcOffset = ::localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
}

}  // namespace

bool InstallCrashHandlers() {
  if (g_installed.exchange(true)) return true;
  PrepareFacts();
  // The first back-trace loads what it needs; later ones in the handler allocate nothing.
  void* frames[4];
  (void)::backtrace(frames, 4);

  // The main thread's; every other thread makes its own at its entry.
  static const SignalStack mainStack;
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  // SA_ONSTACK moves the handler to the alternate stack, without which a stack overflow would
  // leave it no room to run. SA_RESETHAND restores the default action, so the signal raised at the
  // handler's end finishes the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  bool ok = true;
  // sigaction stands before `ok` in the condition, so a failure for one signal does not keep the
  // others from being installed.
  for (int sig : kFatalSignals) ok = ::sigaction(sig, &action, nullptr) == 0 && ok;
  return ok;
}

void RerunAfterFatalSignal(const char* argument) {
  // The argument is copied before the flag is released; a handler that sees the flag set also sees
  // the whole text, cut to 63 characters.
  CopyText(g_facts.rerunArgument, sizeof g_facts.rerunArgument, argument);
  g_rerun.store(true, std::memory_order_release);
}

// Keeps the pointer, not a copy, so the text must outlive the guard. Guards nest: when an inner
// one ends, the outer location is back in force.
CrashGuard::CrashGuard(const char* location) : previous_(t_location) {
  t_location = location;
}

CrashGuard::~CrashGuard() {
  t_location = previous_;
}

int WriteCrashReport(const char* location, const char* what) {
  if (!ClaimReport()) return 0;
  // Without installed handlers the facts are still empty, so they are gathered now; this path runs
  // in ordinary code, where that is allowed.
  if (!g_installed.load()) PrepareFacts();
  return WriteReport(0, nullptr, nullptr, location, what);
}

std::filesystem::path CrashReportPath() {
  // Gives the first choice only, not the runtime folder that OpenReport turns to when the data
  // folder cannot be used.
  return GetSiteFolders().data / kReportName;
}

}  // namespace platform
