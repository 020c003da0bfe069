/*
 * Supplies the connection framework's tests with loopback sockets, a scripted line session and a
 * server that records what it is told. The socket helpers build on each other: a listener
 * publishes its port, a client connects to it, and reads are bounded by a receive time-out.
 * RecordingServer makes sessions through its factory and stores reported lines under a lock, while
 * tests poll copies of them until a line or a count shows up.
 */
#include "tests/net/WSTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kest::test {

namespace {

void SetReceiveTimeout(int fd, int seconds) {
  const timeval value{seconds, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

socklen_t LengthOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

template <typename Predicate>
bool WaitUntil(double seconds, Predicate done) {
  // The condition is tested before the clock, so one that already holds succeeds even with zero
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

sockaddr_storage MakeAddress(const char* address, uint16_t port) {
  sockaddr_storage result{};
  if (std::strchr(address, ':') != nullptr) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&result);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address, &in6->sin6_addr) != 1) throw std::runtime_error(address);
    return result;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&result);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(port);
  if (::inet_pton(AF_INET, address, &in4->sin_addr) != 1) throw std::runtime_error(address);
  return result;
}

platform::UniqueFd ListenLoopback(uint16_t& port, int backlog) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address = MakeAddress("127.0.0.1", 0);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(sockaddr_in)) != 0 ||
      ::listen(fd.get(), backlog) != 0) {
    // The caller's `port` is left unchanged here; the empty descriptor is the sign of failure.
    return {};
  }
  socklen_t length = sizeof address;
  (void)::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

platform::UniqueFd ConnectFrom(const char* source, const sockaddr_storage& to) {
  platform::UniqueFd fd(::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (source != nullptr) {
    // Port 0 lets the kernel pick the source port. `source` must be of the same family as `to`,
    // which decided the socket's family.
    sockaddr_storage local = MakeAddress(source, 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), LengthOf(local)) != 0) return {};
  }
  if (!ConnectSocket(fd.get(), to)) return {};
  return fd;
}

bool ConnectSocket(int fd, const sockaddr_storage& to) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), LengthOf(to)) != 0) return false;
  SetReceiveTimeout(fd, 5);
  return true;
}

std::pair<platform::UniqueFd, platform::UniqueFd> TcpPair() {
  uint16_t port = 0;
  platform::UniqueFd listener = ListenLoopback(port);
  // The connect completes against the listener's backlog before anything accepts, so one thread
  // can do both steps in this order. The listener closes on return without affecting the pair.
  platform::UniqueFd client = ConnectFrom(nullptr, MakeAddress("127.0.0.1", port));
  platform::UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  SetReceiveTimeout(accepted.get(), 5);
  return {std::move(client), std::move(accepted)};
}

bool SendText(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the test process. A partial send counts as failure.
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string ReceiveAtLeast(int fd, size_t wanted) {
  std::string got;
  char block[65536];
  while (got.size() < wanted) {
    // Reads whole blocks, so the result can exceed `wanted`: asking for 10 bytes with 30 waiting
    // returns 30.
    const ssize_t n = ::recv(fd, block, sizeof block, 0);
    if (n <= 0) break;
    got.append(block, static_cast<size_t>(n));
  }
  return got;
}

std::string ReceiveAll(int fd) {
  // The largest size_t is a length never reached, so the loop ends on close, error or time-out.
  return ReceiveAtLeast(fd, static_cast<size_t>(-1));
}

bool ClosedWithoutWord(int fd) {
  char byte = 0;
  // Only an orderly close gives 0; a received byte gives 1, and a time-out or reset gives -1.
  return ::recv(fd, &byte, 1, 0) == 0;
}

std::pair<int, std::string> RunPython(const std::string& script,
                                      const std::vector<std::string>& args) {
  // Script and arguments are placed between single quotes for the shell, so neither may contain
  // one.
  std::string command = "/usr/bin/python3 -c '" + script + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char block[4096];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status, from which exit code 3 comes out as 3. A shell that did not exit
  // normally gives -1, as a failed popen does.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

void LineSession::HandleConnection() {
  if (SendBytes("220 ready\r\n", -1) <= 0) return;
  char line[512];
  while (ReadLine(line, sizeof line, 0) > 0) {
    const std::string text(line);
    // Tests the start of the line only, so "QUIT now" ends the session too.
    if (text.rfind("QUIT", 0) == 0) return;
    if (text.rfind("THROW", 0) == 0) throw std::runtime_error("boom");
    const std::string reply = "echo: " + text;
    if (SendBytes(reply.c_str(), static_cast<int>(reply.size())) <= 0) return;
  }
}

RecordingServer::RecordingServer() : factory_([] { return std::make_unique<LineSession>(); }) {}

RecordingServer::~RecordingServer() {
  // Called here, while the overrides, the factory and the lock still exist; they are gone by the
  // time the base destructor runs.
  Shutdown();
}

std::unique_ptr<CUT_WSThread> RecordingServer::CreateConnectionObject() {
  return factory_();
}

int RecordingServer::ReportStatus(std::string_view text) {
  std::scoped_lock guard(linesLock_);
  status_.emplace_back(text);
  return 0;
}

void RecordingServer::WriteServerLog(std::string_view text) {
  std::scoped_lock guard(linesLock_);
  serverLog_.emplace_back(text);
}

bool RecordingServer::LoadDomainValue(std::string_view name, std::string& value) {
  if (domainValues.empty()) return false;
  // A name not found still gives true and leaves `value` alone. With duplicate names the last one
  // wins.
  for (const auto& [key, text] : domainValues) {
    if (key == name) value = text;
  }
  return true;
}

bool RecordingServer::HasReverseDnsRecord(const sockaddr*) {
  return reverseRecord;
}

std::vector<std::string> RecordingServer::StatusLines() {
  std::scoped_lock guard(linesLock_);
  return status_;
}

std::vector<std::string> RecordingServer::ServerLogLines() {
  std::scoped_lock guard(linesLock_);
  return serverLog_;
}

bool RecordingServer::WaitForStatus(const std::string& text, double seconds) {
  return WaitUntil(seconds, [&] {
    // Each poll searches a fresh copy, so the lock is free for reporting threads between polls.
    for (const std::string& line : StatusLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool RecordingServer::WaitForCount(int count, double seconds) {
  // The match is exact and sampled about every 10 ms, so it suits a count that settles, not one
  // passed through briefly.
  return WaitUntil(seconds, [&] { return ConnectionCount() == count; });
}

}  // namespace kest::test
