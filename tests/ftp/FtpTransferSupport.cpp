/*
 * Gives the transfer tests their common ground: a site with alice's home and a client folder,
 * files with known bytes, and runners for the ftplib script and curl. A test writes a file on one
 * side, runs a client, and compares both sides with SameContents or picks result lines from the
 * output with LinesWith.
 */
#include "FtpTransferSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace kest::test::ftp {

// home_ is built from site.Root(), which relies on site being declared before home_ in the class.
AliceSiteTest::AliceSiteTest() : home_(site.Root() / "alice") {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(Local());
  aliceId = site.AddUser("alice", "Secret1", home_.string() + "/", true, {home_.string() + "/,RWAD-LCRI"});
}

std::string AliceSiteTest::Url(const std::string& path, const std::string& scheme) {
  const bool ipv6 = site.Domain().address.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[::1]" : "127.0.0.1";
  return scheme + "://" + host + ":" + std::to_string(site.Port()) + "/" + path;
}

void WriteRandomFile(const std::filesystem::path& path, size_t size, unsigned seed) {
  // The standard fixes this generator's sequence, so the same seed and size give the same bytes on
  // each run.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  WriteText(path, bytes);
}

void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b) {
  // ReadAll gives an empty string for a missing file too; without the existence checks, two
  // missing files would count as equal.
  return std::filesystem::exists(a) && std::filesystem::exists(b) && ReadAll(a) == ReadAll(b);
}

bool HasIPv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Port 0 lets the kernel pick a free one. Opening the socket is not proof enough: the system may
  // know IPv6 and still have no ::1 address to bind.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

bool Holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::vector<std::string> LinesWith(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    // With the prefix "end ", the line "end 226 Transfer Complete" yields "226 Transfer Complete".
    // Order is kept, so callers can match results to their steps.
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

ProgramRun RunTransferSteps(const std::string& host, int port,
                            const std::vector<std::string>& steps) {
  std::vector<std::string> argv = {"/usr/bin/python3", KEST_FTP_TEST_DIR "/ftp_transfers.py", host,
                                   std::to_string(port)};
  argv.insert(argv.end(), steps.begin(), steps.end());
  return RunProgram(argv, std::chrono::seconds(120));
}

ProgramRun RunCurl(const std::vector<std::string>& args) {
  // For a single transfer curl gives up after 60 seconds, ahead of the 90 given to RunProgram, so
  // its own error text is there to read.
  std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "-u", "alice:Secret1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, std::chrono::seconds(90));
}

}  // namespace kest::test::ftp
