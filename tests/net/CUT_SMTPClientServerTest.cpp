// The mail client against a real SMTP server (aiosmtpd): plain, STARTTLS and TLS from the start,
// with AUTH LOGIN.
#include <gtest/gtest.h>

#include <sstream>

#include "SmtpTls.h"
#include "net/CBase64Coding.h"
#include "net/CUT_ERR.h"
#include "net/CUT_SMTPClient.h"
#include "tests/support/TempHome.h"

namespace kest::test::mail {
namespace {

// Tests pass the value to StartServer, where ModeOf turns it into the script's --mode argument,
// and derive the client's two TLS switches from it.
enum class Transport { kPlain, kStartTls, kTlsFromStart };

const char* ModeOf(Transport t) {
  switch (t) {
    case Transport::kPlain:
      return "plain";
    case Transport::kStartTls:
      return "starttls";
    case Transport::kTlsFromStart:
      return "tls";
  }
  // Reached only by a value outside the three names; it gives the function a result on that path
  // too.
  return "plain";
}

// One reported line of the server, split at blanks.
std::vector<std::string> Fields(const std::string& line) {
  // Runs of blanks count as one separator, so no field is ever empty. The message arrives as a
  // single field because base64 contains no blanks.
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

class SmtpServerTest : public ::testing::Test {
protected:
  ScriptPeer StartServer(Transport transport, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--mode", ModeOf(transport), "--cert", tls.cert, "--key", tls.key};
    args.insert(args.end(), extra.begin(), extra.end());
    return ScriptPeer("smtp_server.py", args);
  }

  // The second body line starts with a dot. SMTP doubles such a dot in transit, so the tests can
  // check that the server ends up with exactly one.
  static CUT_Msg Message() {
    CUT_Msg msg;
    msg.AddHeaderField("Kest Server <kest@example.com>", CUT_Msg::UTM_FROM);
    msg.AddHeaderField("alice@example.com, Bob <bob@example.com>", CUT_Msg::UTM_TO);
    msg.AddHeaderField("Transfer update", CUT_Msg::UTM_SUBJECT);
    msg.SetMessageBody("upload of a.txt\r\n.hidden line\r\n");
    return msg;
  }

  TempHome home;
  // Declared after home because members are built in declaration order and the files go into its
  // directory.
  ServerTlsFiles tls = MakeServerTls(home.path(), true);
};

TEST_F(SmtpServerTest, LoginKindsOverEveryTransport) {
  struct Row {
    // Kinds 0 to 2 log in here because this server offers AUTH; kind 4 never does. Kind 3 sends
    // another exchange, which the stub tests cover.
    int kind;
    bool logsIn;
  } rows[] = {{0, true}, {1, true}, {2, true}, {4, false}};
  for (Transport transport : {Transport::kPlain, Transport::kStartTls, Transport::kTlsFromStart}) {
    for (const Row& row : rows) {
      const std::string what =
          std::string(ModeOf(transport)) + " kind " + std::to_string(row.kind);
      ScriptPeer server = StartServer(transport);
      ASSERT_TRUE(server.Started());
      CUT_SMTPClient client;
      client.SetLoginName("user");
      client.SetPassword("secret");
      client.SetLoginKind(row.kind);
      const bool plain = transport == Transport::kPlain;
      // For STARTTLS both switches are false: the upgrade is not turned off, and TLS does not
      // begin with the first byte.
      ASSERT_EQ(client.ConnectAndGreet(server.Host(), "localhost", plain,
                                       transport == Transport::kTlsFromStart, false),
                0)
          << what << ": " << client.ErrorText();
      ASSERT_EQ(client.SendMailMessage(Message()), 0) << what << ": " << client.ErrorText();
      EXPECT_EQ(client.SendQuit(), 0);

      // The login is reported before the mails, so its line must be read first. Kind 4 produces no
      // such line, and reading one would swallow the first mail's report.
      if (row.logsIn) {
        EXPECT_EQ(server.NextLine(), "auth LOGIN user secret 1") << what;
      }
      // One To header with two addresses becomes two transactions, reported in header order, each
      // with one recipient.
      for (const char* rcpt : {"alice@example.com", "bob@example.com"}) {
        const std::vector<std::string> mail = Fields(server.NextLine());
        // Fatal, because the checks below index up to mail[5]. The fields from 1 on are the TLS
        // flag, login name or "-", sender, recipient and the message in base64.
        ASSERT_EQ(mail.size(), 6u) << what;
        EXPECT_EQ(mail[1], plain ? "0" : "1") << what;
        EXPECT_EQ(mail[2], row.logsIn ? "user" : "-") << what;
        EXPECT_EQ(mail[3], "kest@example.com") << what;
        EXPECT_EQ(mail[4], rcpt) << what;
        const std::string data = Base64Decode(mail[5]);
        // The header still names both recipients although this transaction went to only one.
        EXPECT_NE(data.find("To: alice@example.com, Bob <bob@example.com>\r\n"), std::string::npos);
        // The empty line that ends the header must come directly before the body.
        EXPECT_NE(data.find("\r\n\r\nupload of a.txt\r\n.hidden line\r\n"), std::string::npos)
            << what << ": " << data;
      }
    }
  }
}

TEST_F(SmtpServerTest, WrongPasswordIsRefused) {
  ScriptPeer server = StartServer(Transport::kStartTls);
  ASSERT_TRUE(server.Started());
  CUT_SMTPClient client;
  client.SetLoginName("user");
  client.SetPassword("wrong");
  // No login kind is set, so this also shows that the client's default kind logs in.
  EXPECT_EQ(client.ConnectAndGreet(server.Host(), "localhost", false, false, true),
            CUT_ERR::kPassCommandFailed);
  // rfind with position 0 matches only at the start, so this checks that the text begins with the
  // code 535.
  EXPECT_EQ(client.ErrorText().rfind("535", 0), 0u) << client.ErrorText();
  EXPECT_EQ(server.NextLine(), "auth LOGIN user wrong 0");
}

TEST_F(SmtpServerTest, NoStartTlsKeepsThePlainConnection) {
  ScriptPeer server = StartServer(Transport::kStartTls);
  ASSERT_TRUE(server.Started());
  CUT_SMTPClient client;
  client.SetLoginKind(CUT_SMTPClient::kLoginNever);
  // The third argument switches the upgrade off; the offer is recorded all the same, as the next
  // check shows.
  ASSERT_EQ(client.ConnectAndGreet(server.Host(), "localhost", true, false, false), 0);
  EXPECT_TRUE(client.StartTlsOffered());
  ASSERT_EQ(client.SendMailMessage(Message()), 0);
  (void)client.SendQuit();
  // at() throws on a short line, which fails the test instead of reading past the end.
  EXPECT_EQ(Fields(server.NextLine()).at(1), "0");
}

TEST_F(SmtpServerTest, AttachmentsTravelAsOneMimeBody) {
  ScriptPeer server = StartServer(Transport::kTlsFromStart);
  ASSERT_TRUE(server.Started());
  CUT_Msg msg = Message();
  msg.AddHeaderField("X-Kest: transfer", CUT_Msg::UTM_CUSTOM_FIELD);
  // With an attachment the client writes its own multipart Content-Type. A second one from the
  // custom fields would contradict it, so this field must be dropped while X-Kest stays.
  msg.AddHeaderField("Content-Type: text/html", CUT_Msg::UTM_CUSTOM_FIELD);
  // 3000 bytes become 4000 base64 characters, which fill 53 lines of at most 76, so the check
  // below also covers the line breaks.
  const std::string payload(3000, '\x7f');
  // The quotes would end the quoted file name in the header early; the client leaves them out,
  // giving "report 1.bin".
  msg.AddAttachment("report \"1\".bin", payload);
  CUT_SMTPClient client;
  client.SetLoginKind(CUT_SMTPClient::kLoginNever);
  ASSERT_EQ(client.ConnectAndGreet(server.Host(), "localhost", false, true, true), 0)
      << client.ErrorText();
  ASSERT_EQ(client.SendMailMessage(msg), 0) << client.ErrorText();
  (void)client.SendQuit();
  const std::string data = Base64Decode(Fields(server.NextLine()).at(5));
  EXPECT_NE(data.find("X-Kest: transfer\r\n"), std::string::npos);
  EXPECT_EQ(data.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(data.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="),
            std::string::npos);
  EXPECT_NE(data.find("Content-Disposition: attachment; filename=\"report 1.bin\"\r\n"),
            std::string::npos);
  EXPECT_NE(data.find(CBase64Coding::EncodeLines(payload)), std::string::npos);
  EXPECT_NE(data.find("\r\n.hidden line\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kest::test::mail
