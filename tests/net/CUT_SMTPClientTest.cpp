// The mail client against a scripted SMTP stub that records the exact bytes it receives.
#include "net/CUT_SMTPClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "SmtpTls.h"
#include "net/CBase64Coding.h"
#include "net/CUT_ERR.h"
#include "tests/support/TempHome.h"

namespace kest::test::mail {
namespace {

constexpr std::time_t kNewYear2024 = 1704067200;  // Mon, 01 Jan 2024 00:00:00 UTC

// Pins the time behind the Date header, so that a test can compare a whole DATA block byte for
// byte.
class FixedClockClient : public CUT_SMTPClient {
protected:
  std::time_t Now() const override { return kNewYear2024; }
};

class SmtpClientTest : public ::testing::Test {
protected:
  // The Date header uses local time, so the zone is fixed for each test. The zone belongs to the
  // process, and other tests change it, hence the setting here rather than once; tzset makes the C
  // library read the variable again.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }

  // From, To and Subject are the least a message needs: the test of invalid messages shows that
  // leaving out any one of them gets it refused.
  static CUT_Msg SimpleMessage() {
    CUT_Msg msg;
    msg.AddHeaderField("Kest <from@example.com>", CUT_Msg::UTM_FROM);
    msg.AddHeaderField("to@example.com", CUT_Msg::UTM_TO);
    msg.AddHeaderField("Hello", CUT_Msg::UTM_SUBJECT);
    msg.SetMessageBody("body");
    return msg;
  }

  // Greets with `kind`, sends `msg`, quits: the first failure, else 0.
  static int Deliver(CUT_SMTPClient& client, const std::string& host, const CUT_Msg& msg,
                     int kind = CUT_SMTPClient::kLoginNever, bool noStartTls = true,
                     bool tlsFromStart = false) {
    // The credentials are set for every kind, so a run without a login shows the effect of the
    // kind and not of missing data.
    client.SetLoginName("user");
    client.SetPassword("secret");
    client.SetLoginKind(kind);
    int rc = client.ConnectAndGreet(host, "localhost", noStartTls, tlsFromStart, false);
    if (rc == 0) rc = client.SendMailMessage(msg);
    (void)client.SendQuit();
    // QUIT goes out after a failure too, and its result is dropped. Callers read ErrorText() after
    // this and expect the text of the failing step, so QUIT must not replace it.
    return rc;
  }

  TempHome home;
};

constexpr size_t kLocalPart = 77;  // makes each address 100 characters

// "Person a <" has 10 characters, the local part 77 and "@example.com>" 13, which makes 100.
std::string Address(char letter) {
  return "Person " + std::string(1, letter) + " <" + std::string(kLocalPart, letter) +
         "@example.com>";
}

TEST_F(SmtpClientTest, EachRecipientGetsItsOwnTransactionWithExactData) {
  SmtpStub stub("{}");
  ASSERT_TRUE(stub.Started());
  // The expected line breaks in the To header were written for addresses of this length, so a
  // change of the helper should show up here first.
  ASSERT_EQ(Address('a').size(), 100u);
  CUT_Msg msg;
  msg.AddHeaderField("Kest Server <from@example.com>", CUT_Msg::UTM_FROM);
  msg.AddHeaderField(Address('a') + ", " + Address('b'), CUT_Msg::UTM_TO);
  // Only a line fold stands between these two addresses. The client takes it as a separator: both
  // get a RCPT of their own, and the header is written with a comma before the fold.
  msg.AddHeaderField(Address('c') + "\r\n\t" + Address('d'), CUT_Msg::UTM_TO);
  msg.AddHeaderField("Carol <carol@example.com>", CUT_Msg::UTM_CC);
  // Blind recipients must appear in RCPT commands but nowhere in the data, which would show them
  // to the others.
  msg.AddHeaderField("hidden1@example.com,hidden2@example.com", CUT_Msg::UTM_BCC);
  // Unfolding removes the line break and keeps the blank, giving "Upload done". A break left in
  // place would split the header.
  msg.AddHeaderField("Upload\r\n done", CUT_Msg::UTM_SUBJECT);
  // Covers the body rules at once: lone \n and lone \r become \r\n, a leading dot is doubled ("."
  // to "..", "..two" to "...two"), and a line of 1000 characters is cut after 998, leaving "xx" on
  // the next.
  msg.SetMessageBody("line one\n.\r\n..two\rlast\n" + std::string(1000, 'x'));

  FixedClockClient client;
  ASSERT_EQ(Deliver(client, stub.Host(), msg), 0) << client.ErrorText();
  const std::vector<StubEvent> events = stub.Transcript();

  // Two To headers are joined by a bare comma. Cc follows Date, and Bcc is absent. The body has no
  // final line end, so it gets one, and the end mark then brings its own \r\n before the dot.
  const std::string expectedData =
      "From: Kest Server <from@example.com>\r\n"
      "To: " + Address('a') + ", " + Address('b') + "," + Address('c') + ",\r\n\t" +
      Address('d') + "\r\n"
      "Subject: Upload done\r\n"
      "Date: Mon, 01 Jan 2024 00:00:00 -0000\r\n"
      "Cc: Carol <carol@example.com>\r\n"
      "\r\n"
      "line one\r\n..\r\n...two\r\nlast\r\n" + std::string(998, 'x') + "\r\nxx\r\n"
      "\r\n.\r\n";
  const std::vector<std::string> data = DataBlocks(events);
  // Four To addresses, one Cc and two Bcc make seven transactions.
  ASSERT_EQ(data.size(), 7u);
  for (const std::string& block : data) EXPECT_EQ(block, expectedData);

  std::vector<std::string> rcpts;
  for (const std::string& line : ReceivedLines(events)) {
    if (line.rfind("RCPT", 0) == 0) rcpts.push_back(line);
    // The envelope carries the bare address; the display name stays in the header.
    if (line.rfind("MAIL", 0) == 0) {
      EXPECT_EQ(line, "MAIL FROM:<from@example.com>\r\n");
    }
  }
  const std::vector<std::string> expectedRcpts = {
      "RCPT TO:<" + std::string(kLocalPart, 'a') + "@example.com>\r\n",
      "RCPT TO:<" + std::string(kLocalPart, 'b') + "@example.com>\r\n",
      "RCPT TO:<" + std::string(kLocalPart, 'c') + "@example.com>\r\n",
      "RCPT TO:<" + std::string(kLocalPart, 'd') + "@example.com>\r\n",
      "RCPT TO:<carol@example.com>\r\n",
      "RCPT TO:<hidden1@example.com>\r\n",
      "RCPT TO:<hidden2@example.com>\r\n"};
  // Comparing the vectors also fixes the order: To, then Cc, then Bcc, each as given.
  EXPECT_EQ(rcpts, expectedRcpts);
}

TEST_F(SmtpClientTest, RefusalsGiveTheirResultCodesAndTheServersLine) {
  struct Row {
    // Names the stub's reply at a stage of the dialogue. A list gives the replies in turn: in
    // AUTHDATA the first answers the user name and the second the password, so a 535 in first
    // place refuses the name.
    const char* script;
    // Kind 4 skips the login, so those rows get to the mail commands directly; the AUTH rows use
    // kinds that log in.
    int kind;
    // A 503 to MAIL makes the client greet again and repeat MAIL once. It succeeds if the second
    // reply is 250, and fails with kNoResponse if that EHLO or the second MAIL is refused.
    int expected;
    // The server's last refusal including its line end; empty where the repeated MAIL went
    // through, so a recovered 503 leaves no text behind.
    const char* errorText;
  } rows[] = {
      {R"({"GREETING": "554 go away"})", 4, CUT_ERR::kConnectTimeout, "554 go away\r\n"},
      {R"({"EHLO": "500 what", "HELO": "501 no"})", 4, CUT_ERR::kHelloCommandFailed, "501 no\r\n"},
      {R"({"EHLO": "250-stub\r\n250 AUTH LOGIN", "AUTH": "504 unknown"})", 0, 91, "504 unknown\r\n"},
      {R"({"AUTHDATA": ["535 bad user"]})", 2, CUT_ERR::kUserCommandFailed, "535 bad user\r\n"},
      {R"({"AUTHDATA": ["334 UGFzc3dvcmQ6", "535 bad password"]})", 1,
       CUT_ERR::kPassCommandFailed, "535 bad password\r\n"},
      {R"({"MAIL": "550 sender refused"})", 4, CUT_ERR::kNoResponse, "550 sender refused\r\n"},
      {R"({"MAIL": ["503 say hello", "250 ok"]})", 4, 0, ""},
      {R"({"MAIL": "503 say hello", "EHLO": ["250 stub", "500 no"]})", 4, CUT_ERR::kNoResponse,
       "500 no\r\n"},
      {R"({"MAIL": ["503 say hello", "551 still no"]})", 4, CUT_ERR::kNoResponse,
       "551 still no\r\n"},
      {R"({"RCPT": "550 no such user"})", 4, CUT_ERR::kRcptFailed, "550 no such user\r\n"},
      {R"({"DATA": "554 no data"})", 4, CUT_ERR::kDataCommandFailed, "554 no data\r\n"},
      {R"({"DATAEND": "552 too big"})", 4, CUT_ERR::kNoResponse, "552 too big\r\n"},
  };
  // Each row has a stub and a client of its own, so used-up replies and error texts do not carry
  // over.
  for (const Row& row : rows) {
    SmtpStub stub(row.script);
    ASSERT_TRUE(stub.Started());
    CUT_SMTPClient client;
    EXPECT_EQ(Deliver(client, stub.Host(), SimpleMessage(), row.kind), row.expected) << row.script;
    EXPECT_EQ(client.ErrorText(), row.errorText) << row.script;
  }
}

TEST_F(SmtpClientTest, RefusedEhloFallsBackToHeloWithoutStartTls) {
  SmtpStub stub(R"({"EHLO": "500 what"})");
  ASSERT_TRUE(stub.Started());
  CUT_SMTPClient client;
  // HELO brings no list of extensions, so kind 0 finds no AUTH and sends no password. That is why
  // the missing STARTTLS is no error here, although the upgrade was allowed.
  ASSERT_EQ(Deliver(client, stub.Host(), SimpleMessage(), 0, false), 0);
  const std::vector<std::string> lines = ReceivedLines(stub.Transcript());
  // Fatal, because the next two checks index the vector.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "EHLO localhost\r\n");
  EXPECT_EQ(lines[1], "HELO localhost\r\n");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "STARTTLS\r\n"), 0);
}

// The login lines each kind sends; `authListed` says whether the EHLO reply names AUTH.
struct LoginRow {
  int kind;
  bool authListed;
  // Complete lines with their \r\n, in sending order; empty when the kind sends no login.
  std::vector<std::string> lines;
};

// Kind 0 logs in only if the server lists AUTH, kinds 1 and 2 even if it does not, and kind 4 not
// even when it does. Kind 3 sends the name and password unencoded after "AUTH LOGIN PLAIN".
std::vector<LoginRow> LoginRows() {
  // "user" becomes "dXNlcg==" and "secret" becomes "c2VjcmV0".
  const std::string name = CBase64Coding::Encode("user") + "\r\n";
  const std::string password = CBase64Coding::Encode("secret") + "\r\n";
  return {
      {0, false, {}},
      {0, true, {"AUTH LOGIN\r\n", name, password}},
      {1, false, {"AUTH LOGIN\r\n", name, password}},
      {2, false, {"AUTH LOGIN\r\n", name, password}},
      {3, true, {"AUTH LOGIN PLAIN\r\n", "user\r\n", "secret\r\n"}},
      {4, true, {}},
  };
}

// The lines between the (last) EHLO and MAIL FROM.
std::vector<std::string> LoginLines(const std::vector<std::string>& lines) {
  // Searching backwards finds the last EHLO, since STARTTLS brings a second one. base() of a
  // reverse iterator points one past the element found, so the range starts after the EHLO line
  // itself; without any EHLO it starts at the first line.
  auto ehlo = std::find(lines.rbegin(), lines.rend(), "EHLO localhost\r\n").base();
  auto mail = std::find_if(ehlo, lines.end(),
                           [](const std::string& l) { return l.rfind("MAIL FROM", 0) == 0; });
  // If no MAIL FROM was sent, the range runs to the end of the transcript, so an aborted dialogue
  // shows its remaining lines in the failed comparison.
  return {ehlo, mail};
}

TEST_F(SmtpClientTest, EveryLoginKindOverPlainStartTlsAndTlsFromTheStart) {
  const ServerTlsFiles tls = MakeServerTls(home.path(), true);
  enum class Transport { kPlain, kStartTls, kTlsFromStart };
  for (Transport transport : {Transport::kPlain, Transport::kStartTls, Transport::kTlsFromStart}) {
    for (const LoginRow& row : LoginRows()) {
      const std::string auth = row.authListed ? "250 AUTH LOGIN" : "250 HELP";
      // In the raw string \r\n stays a backslash sequence, as the script needs it; the stub turns
      // it into a line break.
      std::string script = R"({"EHLO": "250-stub\r\n)" + auth + "\"}";
      if (transport == Transport::kStartTls) {
        // The first reply offers STARTTLS but no AUTH, and the second, given after the handshake,
        // may list AUTH. Kind 0 therefore logs in only if the client greets again over TLS and
        // goes by the new list.
        script = R"({"EHLO": ["250-stub\r\n250-STARTTLS\r\n250 HELP", "250-stub\r\n)" + auth + "\"]}";
      }
      // A null pointer gives a stub without TLS; the last argument makes it start TLS before the
      // greeting.
      SmtpStub stub(script, transport == Transport::kPlain ? nullptr : &tls,
                    transport == Transport::kTlsFromStart);
      ASSERT_TRUE(stub.Started());
      CUT_SMTPClient client;
      const int rc = Deliver(client, stub.Host(), SimpleMessage(), row.kind,
                             transport == Transport::kPlain, transport == Transport::kTlsFromStart);
      const std::vector<StubEvent> events = stub.Transcript();
      EXPECT_EQ(rc, 0) << "transport " << static_cast<int>(transport) << " kind " << row.kind
                       << ": " << client.ErrorText();
      // The login must be the same over all three transports, since TLS only changes what carries
      // the lines.
      EXPECT_EQ(LoginLines(ReceivedLines(events)), row.lines)
          << "transport " << static_cast<int>(transport) << " kind " << row.kind;
      EXPECT_EQ(DataBlocks(events).size(), 1u);
      // Looks for the stub's own record that TLS began. Without this check a client that silently
      // stayed on the plain connection would pass.
      const bool tlsStarted = std::any_of(events.begin(), events.end(), [](const StubEvent& e) {
        return e.kind == 'T' && e.text == "started";
      });
      EXPECT_EQ(tlsStarted, transport != Transport::kPlain);
    }
  }
}

TEST_F(SmtpClientTest, PasswordIsNotSentWhenStartTlsIsExpectedButNotOffered) {
  SmtpStub stub(R"({"EHLO": "250-stub\r\n250 AUTH LOGIN"})");
  ASSERT_TRUE(stub.Started());
  CUT_SMTPClient client;
  // Kind 0 would log in here because AUTH is listed. With the upgrade allowed but not offered, the
  // client must stop with an error before the first AUTH line.
  EXPECT_EQ(Deliver(client, stub.Host(), SimpleMessage(), 0, false), CUT_ERR::kSmtpNoStartTls);
  EXPECT_NE(client.ErrorText().find("does not offer STARTTLS"), std::string::npos);
  for (const std::string& line : ReceivedLines(stub.Transcript())) {
    EXPECT_NE(line.rfind("AUTH", 0), 0u) << line;
  }

  // Without a login the mail goes out over the plain connection.
  SmtpStub plain(R"({"EHLO": "250-stub\r\n250 AUTH LOGIN"})");
  CUT_SMTPClient noLogin;
  EXPECT_EQ(Deliver(noLogin, plain.Host(), SimpleMessage(), 4, false), 0);
}

TEST_F(SmtpClientTest, StartTlsIsNotAskedForWhenSwitchedOff) {
  const ServerTlsFiles tls = MakeServerTls(home.path(), true);
  SmtpStub stub(R"({"EHLO": "250-stub\r\n250-STARTTLS\r\n250 HELP"})", &tls);
  ASSERT_TRUE(stub.Started());
  CUT_SMTPClient client;
  EXPECT_EQ(Deliver(client, stub.Host(), SimpleMessage(), 4, true), 0);
  // The offer is read from the EHLO reply and stays on record although the client was told not to
  // use it.
  EXPECT_TRUE(client.StartTlsOffered());
  const std::vector<std::string> lines = ReceivedLines(stub.Transcript());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "STARTTLS\r\n"), 0);
}

TEST_F(SmtpClientTest, UntrustedServerCertificateEndsTheUpgrade) {
  // With false the certificate is one the client does not trust; the other TLS tests pass true.
  const ServerTlsFiles tls = MakeServerTls(home.path(), false);
  SmtpStub stub(R"({"EHLO": "250-stub\r\n250-STARTTLS\r\n250 AUTH LOGIN"})", &tls);
  ASSERT_TRUE(stub.Started());
  CUT_SMTPClient client;
  // The kind asks for a login, yet the failed handshake must end the dialogue and be the result.
  EXPECT_EQ(Deliver(client, stub.Host(), SimpleMessage(), 2, false), CUT_ERR::kCertificateTrust);
  EXPECT_NE(client.ErrorText().find("returned by CertVerifyCertificateChainPolicy"),
            std::string::npos)
      << client.ErrorText();
}

TEST_F(SmtpClientTest, InvalidMessagesAndHostsAreRefusedBeforeSending) {
  struct Row {
    const char* name;
    CUT_Msg msg;
    int expected;
  };
  // A null pointer leaves that header out, which is different from an empty one.
  const auto message = [](const char* from, const char* to, const char* subject) {
    CUT_Msg msg;
    if (from) msg.AddHeaderField(from, CUT_Msg::UTM_FROM);
    if (to) msg.AddHeaderField(to, CUT_Msg::UTM_TO);
    if (subject) msg.AddHeaderField(subject, CUT_Msg::UTM_SUBJECT);
    return msg;
  };
  // A missing sender or subject gives kBufferTooShort, while a missing recipient counts as an
  // invalid address.
  std::vector<Row> rows = {
      {"blank in address", message("a@example.com", "Bob <bob smith@example.com>", "s"),
       CUT_ERR::kInvalidAddress},
      {"nested bracket", message("a@example.com", "<a<b@example.com>", "s"),
       CUT_ERR::kInvalidAddress},
      {"short sender", message("a", "b@example.com", "s"), CUT_ERR::kInvalidAddress},
      {"no subject", message("a@example.com", "b@example.com", nullptr), CUT_ERR::kBufferTooShort},
      {"no sender", message(nullptr, "b@example.com", "s"), CUT_ERR::kBufferTooShort},
      {"no recipient", message("a@example.com", nullptr, "s"), CUT_ERR::kInvalidAddress},
  };
  for (Row& row : rows) {
    SmtpStub stub("{}");
    ASSERT_TRUE(stub.Started());
    CUT_SMTPClient client;
    EXPECT_EQ(Deliver(client, stub.Host(), row.msg), row.expected) << row.name;
    // The connection and greeting succeed, and the refusal comes from SendMailMessage, so the rule
    // checked is that no DATA block reached the server.
    EXPECT_TRUE(DataBlocks(stub.Transcript()).empty()) << row.name;
  }

  // Ports must be numbers from 1 to 65535, so 0, 70000 and x are refused. The ending .invalid is
  // reserved and never resolves, which makes the last case independent of the network.
  for (const char* host : {"localhost:0", "localhost:70000", "localhost:x", "no-such-host.invalid"}) {
    CUT_SMTPClient client;
    EXPECT_EQ(client.ConnectAndGreet(host, "localhost", true, false, false),
              CUT_ERR::kInvalidAddress)
        << host;
  }
}

TEST_F(SmtpClientTest, AddressIsTakenFromAngleBracketsOutsideQuotes) {
  // Brackets inside quotes belong to the name. Without brackets, leading blanks are skipped and
  // the address ends at the next blank; a missing closing bracket lets it run to the end. Two
  // characters are too few for an address.
  struct Row {
    const char* text;
    bool ok;
    const char* address;
  } rows[] = {
      {"bob@example.com", true, "bob@example.com"},
      {"Bob <bob@example.com>", true, "bob@example.com"},
      {"\"Smith <x>\" <bob@example.com>", true, "bob@example.com"},
      {"  bob@example.com trailing", true, "bob@example.com"},
      {"<open@example.com", true, "open@example.com"},
      {"ab", false, ""},
  };
  for (const Row& row : rows) {
    std::string address;
    EXPECT_EQ(CUT_SMTPClient::ExtractAddress(row.text, address), row.ok) << row.text;
    // After a refusal the content of the output string is not part of the contract, so it is not
    // compared.
    if (row.ok) {
      EXPECT_EQ(address, row.address) << row.text;
    }
  }
}

// Uses no fixture and leaves the last zone set in the process; SmtpClientTest sets its own before
// each test, so the order of the tests does not matter.
TEST(SmtpDateHeaderTest, ZoneOffsetIncludesDaylightSavingTime) {
  struct Row {
    // POSIX zone strings count westward: CET-1 lies one hour east of UTC and gives +0100, EST5
    // lies five hours west. M3.5.0 means the last Sunday in March.
    const char* tz;
    // 1719835200 is 12:00 UTC on 1 July 2024, so summer time gives 14:00 +0200 and 08:00 -0400.
    // UTC itself is written as -0000.
    std::time_t when;
    const char* text;
  } rows[] = {
      {"UTC0", kNewYear2024, "Mon, 01 Jan 2024 00:00:00 -0000"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kNewYear2024, "Mon, 01 Jan 2024 01:00:00 +0100"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, "Mon, 01 Jul 2024 14:00:00 +0200"},
      {"EST5EDT,M3.2.0,M11.1.0", 1719835200, "Mon, 01 Jul 2024 08:00:00 -0400"},
      {"IST-5:30", kNewYear2024, "Mon, 01 Jan 2024 05:30:00 +0530"},
  };
  for (const Row& row : rows) {
    ::setenv("TZ", row.tz, 1);
    ::tzset();
    EXPECT_EQ(CUT_SMTPClient::FormatDateHeader(row.when), row.text) << row.tz;
  }
}

TEST(Base64CodingTest, EncodesTheStandardVectors) {
  // Lengths 0 to 6 go through two, one and no padding characters. The last row has bytes above
  // 0x7f, which would come out wrong if they were widened as negative chars.
  struct Row {
    const char* plain;
    const char* encoded;
  } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
              {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
              {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const Row& row : rows) EXPECT_EQ(CBase64Coding::Encode(row.plain), row.encoded) << row.plain;
  // The second argument is the line width. The last line ends in \r\n too, so the result can be
  // put into a message body as it is.
  EXPECT_EQ(CBase64Coding::EncodeLines("foobar", 4), "Zm9v\r\nYmFy\r\n");
  // 57 bytes give 76 characters, exactly one full line of the default width, and no empty line may
  // follow it.
  EXPECT_EQ(CBase64Coding::EncodeLines(std::string(57, 'a')).size(), 76u + 2u);
}

}  // namespace
}  // namespace kest::test::mail
