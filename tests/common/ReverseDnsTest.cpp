/*
 * Checks how reverse lookup names are built and which client addresses need a reverse DNS record.
 * DnsResponder runs a Python script as a child process that answers on the loopback address and
 * reports each query as a line of text. Tests pass its server address to HasReverseDnsRecord, then
 * read the reported lines to see whether a query was sent and for which name.
 */
#include "common/ReverseDns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ChildProcess.h"

namespace {

sockaddr_in V4(const char* text, uint16_t port = 0) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

sockaddr_in6 V6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

// The pointer refers to the argument itself, so a temporary such as Sa(V6(...)) is valid only
// until the end of the full expression that contains the call.
const sockaddr* Sa(const auto& a) { return reinterpret_cast<const sockaddr*>(&a); }

// The loopback DNS responder with its answers; `server` is where to send queries.
class DnsResponder {
public:
  // Each name has the form "name=answer" and goes to the script as an argument. The first line the
  // script prints is its port, so it must be read before any query can be sent. If the start or
  // that read fails, server stays zeroed, which is why tests assert Started() first.
  explicit DnsResponder(std::vector<std::string> names) {
    std::vector<std::string> argv{kest::test::kSystemPython,
                                  std::filesystem::path(KEST_COMMON_TEST_DIR) / "dns_responder.py"};
    argv.insert(argv.end(), names.begin(), names.end());
    std::string port;
    started_ = peer_.Start(argv, kest::test::ErrorStream::kInherit) && peer_.ReadLine(port);
    if (started_) server = V4("127.0.0.1", static_cast<uint16_t>(std::stoi(port)));
  }
  bool Started() const { return started_; }
  // The next query line the responder reports, or "" when none comes within the time.
  std::string NextQuery(int timeoutMs = 5000) {
    std::string line;
    return peer_.ReadLine(line, std::chrono::milliseconds(timeoutMs)) ? line : std::string();
  }

  sockaddr_in server{};

private:
  kest::test::ChildProcess peer_;
  bool started_ = false;
};

}  // namespace

TEST(ReverseDnsTest, ReverseNameTakesFourShortParts) {
  struct Case {
    const char* dotted;
    const char* name;
  } cases[] = {
      {"192.0.2.7", "7.2.0.192.IN-ADDR.ARPA"},
      {"1.22.133.4", "4.133.22.1.IN-ADDR.ARPA"},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"1..3.4", ""},
      {"1.2.3.", ""},
      {"1234.2.3.4", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeReverseLookupName(c.dotted), c.name) << c.dotted;
}

TEST(ReverseDnsTest, PrivateAndIPv6ClientsPassWithoutAQuery) {
  DnsResponder dns({});
  ASSERT_TRUE(dns.Started());
  const sockaddr_in privateV4[] = {V4("10.1.2.3"), V4("192.168.0.9"), V4("172.16.5.5"),
                                   V4("127.0.0.1")};
  for (const sockaddr_in& a : privateV4) EXPECT_TRUE(HasReverseDnsRecord(Sa(a), &dns.server));
  EXPECT_TRUE(HasReverseDnsRecord(Sa(V6("2001:db8::1")), &dns.server));
  EXPECT_TRUE(HasReverseDnsRecord(Sa(V6("::ffff:10.0.0.1")), &dns.server));
  EXPECT_FALSE(HasReverseDnsRecord(nullptr, &dns.server));
  // Proving silence means waiting the full time, so this wait is much shorter than the default.
  // One line here would mean that some address above caused a query.
  EXPECT_EQ(dns.NextQuery(300), "");
}

TEST(ReverseDnsTest, PublicClientPassesOnlyWithAPtrRecord) {
  DnsResponder dns({"7.2.0.192.in-addr.arpa=ptr", "8.2.0.192.in-addr.arpa=nodata",
                    "9.2.0.192.in-addr.arpa=servfail"});
  ASSERT_TRUE(dns.Started());
  struct Case {
    sockaddr_in6 client;
    bool passes;
    const char* query;
  } cases[] = {
      {V6("::ffff:192.0.2.7"), true, "query 7.2.0.192.IN-ADDR.ARPA 12"},
      {V6("::ffff:192.0.2.8"), false, "query 8.2.0.192.IN-ADDR.ARPA 12"},
      {V6("::ffff:192.0.2.10"), false, "query 10.2.0.192.IN-ADDR.ARPA 12"},
  };
  // Reading one query line per case keeps the lines in step with the table. The address ending in
  // 10 is not among the responder's names and fails like the one with no data.
  for (const Case& c : cases) {
    EXPECT_EQ(HasReverseDnsRecord(Sa(c.client), &dns.server), c.passes) << c.query;
    EXPECT_EQ(dns.NextQuery(), c.query);
  }
  const sockaddr_in plain = V4("192.0.2.7");
  EXPECT_TRUE(HasReverseDnsRecord(Sa(plain), &dns.server));
  EXPECT_EQ(dns.NextQuery(), "query 7.2.0.192.IN-ADDR.ARPA 12");
  // A server failure counts as no record, so the client does not pass.
  const sockaddr_in failing = V4("192.0.2.9");
  EXPECT_FALSE(HasReverseDnsRecord(Sa(failing), &dns.server));
}
