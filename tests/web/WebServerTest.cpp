// The web interface over real TLS connections, byte for byte: the login and its refusals, folder
// pages, downloads, uploads, deletions and the requests it refuses.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "WebTestSupport.h"
#include "common/AddressFailures.h"
#include "net/CBase64Coding.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The page is compared whole, so the order of its tags and its line ends are part of what the
// tests fix.
constexpr std::string_view kChallengePage =
    "<BODY>\r\n<HTML>\r\nHTTP/1.1 401 Unauthorized\r\n</BODY>\r\n</HTML>\r\n";

// Each test gets a fresh site and starts it itself. Domain settings are made before Start, while
// accounts and files may also change on the running server.
class WebServerTest : public ::testing::Test {
protected:
  WebSite web;
};

// ---- Login ---------------------------------------------------------------------------------

TEST_F(WebServerTest, RequestWithoutCredentialsGetsTheChallenge) {
  web.Start();
  const WebReply reply = WebExchange(web.Port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(reply.Header("WWW-Authenticate").value_or(""), "Basic realm=\"Restricted Area\"");
  EXPECT_EQ(reply.Header("Server").value_or(""), "Kest FTP HTTPS Server");
  EXPECT_EQ(reply.Header("Content-Type").value_or(""), "text/html");
  // The header must count the same bytes the body holds, so the expected value comes from the page
  // itself.
  EXPECT_EQ(reply.Header("Content-Length").value_or(""), std::to_string(kChallengePage.size()));
  EXPECT_EQ(reply.body, kChallengePage);
  // The log is waited for rather than read once, as the line may be written after the reply has
  // arrived. A request without credentials shows up with an empty user name.
  EXPECT_TRUE(web.Site().WaitForLog("[127.0.0.1] USER ''"));
}

TEST_F(WebServerTest, BasicCredentialsSplitAtTheFirstColonAndHeaderNamesIgnoreCase) {
  web.Site().AddUser("carol", "pa:ss wo:rd ", (web.Site().Root() / "alice").string() + "/", true,
                     {web.Home().string() + "/,RWAD-LCRI"});
  web.Start();
  // The method, the header name and the scheme are all in lower case. The decoded text
  // "carol:pa:ss wo:rd " must split into "carol" and "pa:ss wo:rd ", with the last blank kept.
  const std::string request = "get / HTTP/1.1\r\nauthorization: basic " +
                              CBase64Coding::Encode("carol:pa:ss wo:rd ") + "\r\n\r\n";
  EXPECT_EQ(WebExchange(web.Port(), request).status, 200);
  // "pa" is what would remain of the password if the text were cut at each colon, so accepting it
  // would mean a wrong split.
  const WebReply wrong =
      WebExchange(web.Port(), "GET / HTTP/1.1\r\n" + BasicAuthLine("carol", "pa") + "\r\n");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(wrong.HasHeader("WWW-Authenticate"));
}

TEST_F(WebServerTest, DisabledAndAddressRefusedUsersGetNoPrompt) {
  web.Site().UpdateUser(web.AliceId(),
                        [](CSUser& user) { user.addressRules.AddEntry("1,127.0.0.7"); });
  const int dave = web.Site().AddUser("dave", "Secret1", web.Home().string() + "/", true);
  web.Site().UpdateUser(dave, [](CSUser& user) { user.disabled = 1; });
  web.Start();
  const WebReply disabled =
      WebExchange(web.Port(), "GET / HTTP/1.1\r\n" + BasicAuthLine("dave", "Secret1") + "\r\n");
  EXPECT_EQ(disabled.status, 401);
  // Without this header a browser has no reason to ask for the password again. That fits here,
  // since no password would help.
  EXPECT_FALSE(disabled.HasHeader("WWW-Authenticate"));
  EXPECT_EQ(disabled.body, "<BODY>\r\n<HTML>\r\n530 Account disabled...\r\n</BODY>\r\n</HTML>\r\n");

  const std::string request =
      "GET / HTTP/1.1\r\n" + BasicAuthLine(WebSite::kUser, WebSite::kPassword) + "\r\n";
  const WebReply refused = WebExchange(web.Port(), request, "127.0.0.7");
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(refused.HasHeader("WWW-Authenticate"));
  EXPECT_NE(refused.body.find("530 User not allowed from this IP address...\r\n"),
            std::string::npos);
  EXPECT_EQ(WebExchange(web.Port(), request, "127.0.0.8").status, 200);
}

// The login takes three steps. The right password brings a 401 and sends the code by mail. From
// then on that same password counts as a wrong code. Only the mailed code, given in place of the
// password, opens the page.
TEST_F(WebServerTest, OneTimeCodeIsMailedAndThenIsThePassword) {
  mail::ScriptPeer mailServer("smtp_server.py", {"--mode", "plain"});
  ASSERT_TRUE(mailServer.Started());
  MailOneTimeCodes(web.Site(), web.AliceId(), mailServer);
  web.Start();
  const WebReply sent = web.Request("GET / HTTP/1.1");
  EXPECT_EQ(sent.statusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(sent.HasHeader("WWW-Authenticate"));
  EXPECT_EQ(sent.body,
            "<BODY>\r\n<HTML>\r\n530 One Time Password (OTP) sent, please logon with "
            "OTP...\r\n</BODY>\r\n</HTML>\r\n");
  const std::string code = mail::MailedOneTimeCode(mailServer);
  // The test stops here without a code of six characters, because the last login is built from it.
  ASSERT_EQ(code.size(), 6u);
  // This sends exactly what the first request sent. The different status line shows that the
  // server now waits for the code.
  const WebReply wrong = web.Request("GET / HTTP/1.1");
  EXPECT_EQ(wrong.statusLine, "HTTP/1.1 401 Unauthorized (OTP incorrect)");
  EXPECT_TRUE(wrong.HasHeader("WWW-Authenticate"));
  EXPECT_NE(wrong.body.find("530 OTP Password failed...\r\n"), std::string::npos);
  const WebReply good =
      WebExchange(web.Port(), "GET / HTTP/1.1\r\n" + BasicAuthLine(WebSite::kUser, code) + "\r\n");
  EXPECT_EQ(good.status, 200);
}

TEST_F(WebServerTest, LockedOutAndExpiredUsersAreRefused) {
  // The failure count already stands at the limit of 2, so alice is locked before her first
  // request. That request carries the right password, which leaves the lock as the only reason to
  // refuse it, and the 7 minutes must appear in the text.
  web.Site().UpdateUser(web.AliceId(), [](CSUser& user) {
    user.lockOutFailures = 2;
    user.failureCount = 2;
    user.lockOutMinutes = 7;
  });
  const int erin = web.Site().AddUser("erin", "Secret1", web.Home().string() + "/", true,
                                      {web.Home().string() + "/,RWAD-LCRI"});
  // With a password date this old and an interval of 30, even the right password must lead to the
  // demand to change it.
  web.Site().UpdateUser(erin, [](CSUser& user) {
    user.passwordInterval = 30;
    user.passwordDate = 1000;
  });
  web.Start();
  const WebReply locked = web.Request("GET / HTTP/1.1");
  EXPECT_EQ(locked.status, 401);
  EXPECT_FALSE(locked.HasHeader("WWW-Authenticate"));
  EXPECT_NE(locked.body.find("530 Account diabled for 7 minutes...\r\n"), std::string::npos)
      << locked.body;
  const WebReply expired =
      WebExchange(web.Port(), "GET / HTTP/1.1\r\n" + BasicAuthLine("erin", "Secret1") + "\r\n");
  EXPECT_EQ(expired.status, 401);
  EXPECT_FALSE(expired.HasHeader("WWW-Authenticate"));
  EXPECT_NE(expired.body.find("Please change password"), std::string::npos) << expired.body;
}

TEST_F(WebServerTest, PerAddressLimitRefusesAndBans) {
  web.Domain().perAddressLimit = 1;
  web.Domain().banSeconds = 60;
  web.Start();
  const int held = HoldConnection(web.Port(), "127.0.0.2");
  ASSERT_GE(held, 0);
  // The server needs a moment to accept and count the held connection. Without the pause, the next
  // request might be taken as the first from its address.
  std::this_thread::sleep_for(300ms);
  const std::string request =
      "GET / HTTP/1.1\r\n" + BasicAuthLine(WebSite::kUser, WebSite::kPassword) + "\r\n";
  const WebReply refused = WebExchange(web.Port(), request, "127.0.0.2");
  ::close(held);
  // The held connection is closed by now, so the address is under its limit again. When the next
  // request still gets no answer, it is the ban that stops it.
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.body.find("530 Connection limit for this IP reached, disconnecting...\r\n"),
            std::string::npos);
  // Banned now: the next connection from there is closed without an answer.
  EXPECT_EQ(WebExchange(web.Port(), request, "127.0.0.2", 5s).raw, "");
  // Both the limit and the ban belong to one address, so a neighbour must be served as usual.
  EXPECT_EQ(WebExchange(web.Port(), request, "127.0.0.3").status, 200);
}

TEST_F(WebServerTest, FailedLoginsCountAndBanLikeFtp) {
  // The ban comes with the third failure. Four requests without credentials go first: if they
  // counted, the address would be banned before the wrong passwords start and the 401 replies
  // below would not come.
  web.Domain().autoBansOff = 0;
  web.Domain().failuresBeforeBan = 3;
  web.Domain().banSeconds = 60;
  web.Start();
  // Requests without credentials are no login attempts.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(WebExchange(web.Port(), "GET / HTTP/1.1\r\n\r\n", "127.0.0.2").status, 401);
  // All three wrong logins still get their 401, the last one included. The ban shows only on the
  // connection after it.
  const std::string wrong = "GET / HTTP/1.1\r\n" + BasicAuthLine(WebSite::kUser, "wrong") + "\r\n";
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WebExchange(web.Port(), wrong, "127.0.0.2").status, 401) << i;
  const std::string right =
      "GET / HTTP/1.1\r\n" + BasicAuthLine(WebSite::kUser, WebSite::kPassword) + "\r\n";
  // The password is right this time, so the empty reply can come only from the ban on the address.
  EXPECT_EQ(WebExchange(web.Port(), right, "127.0.0.2", 5s).raw, "");
  EXPECT_EQ(WebExchange(web.Port(), right, "127.0.0.3").status, 200);
}

// ---- Requests refused before any login ----------------------------------------------------

TEST_F(WebServerTest, MalformedAndUnknownRequestsGetWholeResponses) {
  web.Start();
  const std::string auth = BasicAuthLine(WebSite::kUser, WebSite::kPassword);
  struct Case {
    std::string request;
    std::string statusLine;
  };
  // The rows also fix the order of the checks. OPTIONS, the long target and the long header line
  // are refused without credentials, so no login comes first. The unknown method PLACE gets 401
  // without a login and 501 with one. A carriage return inside a line and a folded header line
  // make the whole request bad, and so do an encoded NUL or slash in the path.
  const Case cases[] = {
      {"OPTIONS / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
      {"PLACE / HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 501 Not Implemented"},
      {"PLACE / HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
      {"GET /\r HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nX-Odd: a\rb\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\n folded\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long"},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"PUT /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n" + auth + "\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"GET /a%00b HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a%2fb HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request"},
      {"DELETE / HTTP/1.1\r\n" + auth + "\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    const WebReply reply = WebExchange(web.Port(), c.request);
    EXPECT_EQ(reply.statusLine, c.statusLine) << c.request.substr(0, 60);
    EXPECT_TRUE(reply.HasHeader("Date")) << c.request.substr(0, 60);
    // Refusals must be whole responses too: the body has to be as long as its header says. Without
    // the header, the length is taken as 0 and any body fails the check.
    EXPECT_EQ(reply.body.size(), std::stoul(reply.Header("Content-Length").value_or("0")))
        << c.request.substr(0, 60);
  }
  // The 101 lines add up to only 900 bytes, far less than the single header line refused above. It
  // is their number that brings the 431, not their size.
  std::string many = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  EXPECT_EQ(WebExchange(web.Port(), many + "\r\n").status, 431);
}

TEST_F(WebServerTest, HeadSentInPiecesIsReadWhole) {
  web.Start();
  WriteFile(web.Home() / "a.txt", "abc");
  // The cuts fall inside the path, inside a header name and just before the empty line. With 300
  // ms between the pieces they arrive separately, so the server must join them before it reads the
  // lines.
  const std::vector<std::string> pieces = {
      "GET /a.t", "xt HTTP/1.1\r\nAuthor",
      "ization: Basic " + CBase64Coding::Encode("alice:Secret1") + "\r\n", "\r\n"};
  const WebReply reply = WebExchangePieces(web.Port(), pieces, 300ms);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "abc");
}

TEST_F(WebServerTest, HeadTrickledInIsCutOffWith408AtTheWholeHeadTime) {
  std::signal(SIGPIPE, SIG_IGN);  // the client writes on after the server closed
  // The pieces come every 400 ms, well inside the 2 s. A time limit that began anew with each read
  // would never run out, so the 408 shows that the limit covers the head as a whole.
  web.Site().SetWebHeadTime(2s);
  web.Start();
  // One byte of a header line at a time, never its end.
  std::vector<std::string> pieces = {"GET / HTTP/1.1\r\nX-Slow: "};
  for (int i = 0; i < 20; ++i) pieces.push_back("a");
  const auto start = std::chrono::steady_clock::now();
  const WebReply reply = WebExchangePieces(web.Port(), pieces, 400ms);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 408 Request Timeout") << reply.raw;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // the trickle alone takes 8 s
  // A head that comes in time is served.
  EXPECT_EQ(WebExchangePieces(web.Port(), {"GET / HTTP/1.1\r\n", "X: y\r\n\r\n"}, 300ms).status,
            401);
}

// ---- Folder pages --------------------------------------------------------------------------

TEST_F(WebServerTest, FolderPageListsFoldersFirstWithEscapedNamesAndEncodedLinks) {
  fs::create_directories(web.Home() / "sub dir");
  // The name is a complete image tag. It has to be escaped in one way as text and in another way
  // inside the link.
  WriteFile(web.Home() / "<img src=x onerror=alert(1)>.txt", "x");
  WriteFile(web.Home() / "a#b.txt", "y");
  web.Start();
  const WebReply reply = web.Request("GET / HTTP/1.1");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-type").value_or(""), "text/html; charset=UTF-8");
  EXPECT_FALSE(reply.HasHeader("Accept-Ranges"));
  EXPECT_EQ(reply.body.size(), std::stoul(reply.Header("Content-length").value_or("0")));
  const std::string& page = reply.body;
  EXPECT_NE(page.find("ACTION=\"/?T\""), std::string::npos);
  EXPECT_NE(page.find("<TR><a href=\"/./\">.</a><br/>\r\n</TR>"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"/../\">..</a>"), std::string::npos);
  // By name, "a#b.txt" would come before "sub dir". The folder can stand ahead of it only because
  // folders are listed first.
  const size_t folder = page.find("<a href=\"/sub%20dir/\">sub dir</a>");
  const size_t file = page.find("<a href=\"/a%23b.txt\">a#b.txt</a>");
  ASSERT_NE(folder, std::string::npos);
  ASSERT_NE(file, std::string::npos);
  EXPECT_LT(folder, file);
  // The link uses percent codes, so the browser asks for the exact name, while the text shown uses
  // character entities.
  EXPECT_NE(page.find("<a href=\"/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.txt\">"
                      "&lt;img src=x onerror=alert(1)&gt;.txt</a>"),
            std::string::npos);
  // The raw tag must not appear anywhere in the page, not only in the row of the file.
  EXPECT_EQ(page.find("<img"), std::string::npos);

  const WebReply head = web.Request("HEAD / HTTP/1.1");
  EXPECT_EQ(head.status, 200);
  // HEAD must give the length of the page it would have sent, but no body.
  EXPECT_EQ(head.Header("Content-length"), reply.Header("Content-length"));
  EXPECT_EQ(head.body, "");
}

TEST_F(WebServerTest, CurlGetsPreRowsAndTemplatesShapeRows) {
  fs::create_directories(web.Home() / "d");
  WriteFile(web.Home() / "f.bin", std::string(1500, 'z'));
  // FILE_NAME is replaced by the link and FILE_SIZE by the size, which stays empty for a folder.
  web.Domain().pageRow = "<td>FILE_NAME</td><td>FILE_SIZE</td>";
  web.Domain().pageHeader = "<h1>Head</h1>";
  web.Domain().pageFooter = "<p>Foot</p>";
  web.Start();
  // The User-Agent decides the form of the page. curl gets rows in a pre block with the exact
  // size, 1500, while other clients get the template, where the same file shows as "1 KB".
  const WebReply plain = web.Request("GET / HTTP/1.1", "User-Agent: curl/8.0\r\n");
  EXPECT_NE(plain.body.find("<pre>\r\n"), std::string::npos);
  EXPECT_NE(plain.body.find("        &lt;dir&gt; <a href=\"/d/\">d</a><br>"), std::string::npos);
  EXPECT_NE(plain.body.find("        1500 <a href=\"/f.bin\">f.bin</a><br>"), std::string::npos);
  const WebReply table = web.Request("GET / HTTP/1.1");
  EXPECT_NE(table.body.find("<h1>Head</h1><br/>\r\n<FORM"), std::string::npos);
  EXPECT_NE(table.body.find("<TR><td><a href=\"/f.bin\">f.bin</a></td><td>1 KB</td></TR>"),
            std::string::npos);
  EXPECT_NE(table.body.find("<TR><td><a href=\"/d/\">d</a></td><td></td></TR>"), std::string::npos);
  EXPECT_TRUE(table.body.ends_with("<p>Foot</p><br/>\r\n</BODY>\r\n</HTML>\r\n"));
  // A GET must change nothing, even when the query asks for a deletion. The reply is a page with
  // the footer alone, and the folder is still there afterwards.
  const WebReply deletion = web.Request("GET /d/?action=delete HTTP/1.1");
  EXPECT_EQ(deletion.body, "<HTML>\r\n<BODY>\r\n<p>Foot</p><br/>\r\n</BODY>\r\n</HTML>\r\n");
  EXPECT_TRUE(fs::exists(web.Home() / "d"));
}

// ---- Downloads -----------------------------------------------------------------------------

TEST_F(WebServerTest, FilesComeWithTypeDateAndSingleRanges) {
  std::string data;
  // Since 7 is odd, the pattern runs through all 256 byte values before it repeats. A range that
  // starts a few bytes off would therefore not match.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  WriteFile(web.Home() / "page.html", "<script>alert(1)</script>");
  WriteFile(web.Home() / "data.bin", data);
  web.Start();
  const WebReply html = web.Request("GET /page.html HTTP/1.1");
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.Header("Content-type").value_or(""), "text/html");
  // nosniff tells the browser to keep to the declared type instead of guessing one from the
  // content.
  EXPECT_EQ(html.Header("X-Content-Type-Options").value_or(""), "nosniff");
  EXPECT_FALSE(html.HasHeader("Accept-Ranges"));
  EXPECT_TRUE(html.Header("Last-modified").value_or("").ends_with(" GMT"));

  const WebReply whole = web.Request("GET /data.bin HTTP/1.1");
  EXPECT_EQ(whole.body, data);
  EXPECT_EQ(whole.Header("Content-length").value_or(""), "100000");
  // The file holds 100000 bytes, numbered 0 to 99999. A range from 99990 is therefore 10 bytes
  // long and ends at 99999.
  const WebReply part = web.Request("GET /data.bin HTTP/1.1", "Range: bytes=99990-\r\n");
  EXPECT_EQ(part.statusLine, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(part.Header("Accept-Ranges").value_or(""), "bytes");
  EXPECT_EQ(part.Header("Content-Range").value_or(""), "bytes 99990-99999/100000");
  EXPECT_EQ(part.body, data.substr(99990));
  // 100000 is the first offset past the end, so nothing can be sent. The reply names the real size
  // for the client to correct itself.
  const WebReply beyond = web.Request("GET /data.bin HTTP/1.1", "Range: bytes=100000-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.Header("Content-Range").value_or(""), "bytes */100000");
  // A request for several ranges is answered as if it had none, with the whole file and status
  // 200.
  const WebReply several = web.Request("GET /data.bin HTTP/1.1", "Range: bytes=0-1,5-6\r\n");
  EXPECT_EQ(several.status, 200);
  EXPECT_FALSE(several.HasHeader("Accept-Ranges"));

  const WebReply head = web.Request("HEAD /data.bin HTTP/1.1");
  EXPECT_EQ(head.Header("Content-length").value_or(""), "100000");
  EXPECT_EQ(head.body, "");
  const WebReply missing = web.Request("GET /nothing.txt HTTP/1.1");
  EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Requested file not found");
  EXPECT_EQ(missing.body,
            "<BODY>\r\n<HTML>\r\nHTTP/1.1 404 Requested file not found\r\n</BODY>\r\n</HTML>\r\n");
}

TEST_F(WebServerTest, PathsNeverLeaveTheUsersArea) {
  WriteFile(web.Site().Root() / "secret.txt", "top secret");
  web.Start();
  // The paths climb with plain dots, encoded dots and through a folder name. The last one aims at
  // a system file, whose content would show up as "root:".
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt",
                           "/.%2E/secret.txt", "/../../../../etc/passwd"}) {
    const WebReply reply = web.Request(std::string("GET ") + path + " HTTP/1.1");
    EXPECT_NE(reply.status, 200) << path;
    EXPECT_EQ(reply.body.find("top secret"), std::string::npos) << path;
    EXPECT_EQ(reply.body.find("root:"), std::string::npos) << path;
  }
  std::error_code error;
  // Here the path itself stays inside the home and only the target of the link lies elsewhere, so
  // checking the path text alone would not catch it.
  fs::create_symlink(web.Site().Root() / "secret.txt", web.Home() / "link.txt", error);
  ASSERT_FALSE(error);
  EXPECT_NE(web.Request("GET /link.txt HTTP/1.1").status, 200);
}

// ---- Uploads -------------------------------------------------------------------------------

TEST_F(WebServerTest, PutCreatesThenReplacesAndAnswersOnceAfterTheBody) {
  web.Domain().activityLogOn = 1;
  web.Domain().logAll = 1;
  web.Domain().logFolder = (web.Site().HomePath() / "logs").string() + "/";
  web.Start();
  const WebReply created = web.Request("PUT /new.txt HTTP/1.1", "", "first");
  EXPECT_EQ(created.statusLine, "HTTP/1.1 201 Created");
  EXPECT_EQ(created.Header("Content-length").value_or(""), "0");
  // The search begins behind the status line's own "HTTP/1.1". A second hit would mean that the
  // client got two responses for one request.
  EXPECT_EQ(created.raw.find("HTTP/1.1", 5), std::string::npos);
  EXPECT_EQ(ReadFile(web.Home() / "new.txt"), "first");
  EXPECT_TRUE(web.Site().WaitForLog("[127.0.0.1] [alice] PUT 5 bytes"));
  const WebReply replaced = web.Request("PUT /new.txt HTTP/1.1", "", "second one");
  EXPECT_EQ(replaced.statusLine, "HTTP/1.1 200 Ok");
  EXPECT_EQ(ReadFile(web.Home() / "new.txt"), "second one");
  // Without a body argument the request names no length and no chunks, so the server cannot know
  // where a body would end and answers 411.
  EXPECT_EQ(web.Request("PUT /nolength.txt HTTP/1.1").status, 411);
}

TEST_F(WebServerTest, PutTakesChunkedBodiesAndAnswersExpectContinue) {
  web.Start();
  const std::string head = "PUT /chunks.bin HTTP/1.1\r\n" +
                           BasicAuthLine(WebSite::kUser, WebSite::kPassword) +
                           "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n";
  // The first chunk carries an extension, which must be skipped. 1A is hexadecimal for 26, and a
  // trailer line follows the last chunk. The file must hold only the data: 5 + 26 = 31 bytes.
  const std::vector<std::string> pieces = {head, "5;ext=1\r\nhello\r\n",
                                           "1A\r\n" + std::string(26, 'q') + "\r\n",
                                           "0\r\nX-Trailer: t\r\n\r\n"};
  const WebReply reply = WebExchangePieces(web.Port(), pieces, 100ms);
  EXPECT_TRUE(reply.raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"))
      << reply.raw;
  EXPECT_EQ(ReadFile(web.Home() / "chunks.bin"), "hello" + std::string(26, 'q'));
  // Chunk framing the client got wrong is its error.
  for (const std::string chunk :
       {"zz\r\n", "10000000000000000\r\nx\r\n", "FFFFFFFFFFFFFFFF\r\nx\r\n"}) {
    // "zz" is no hexadecimal number. The second size is 2 to the power of 64, one more than 64
    // bits can hold. The third is the largest 64-bit value, and adding even one to it would wrap
    // round to 0.
    const std::string badChunk = "PUT /bad.bin HTTP/1.1\r\n" +
                                 BasicAuthLine(WebSite::kUser, WebSite::kPassword) +
                                 "Transfer-Encoding: chunked\r\n\r\n" + chunk;
    EXPECT_EQ(WebExchange(web.Port(), badChunk).status, 400) << chunk;
  }
  EXPECT_FALSE(fs::exists(web.Home() / "bad.bin"));
}

TEST_F(WebServerTest, FailedUploadsLeaveTheOldFileAndNoTemporaryFile) {
  WriteFile(web.Home() / "keep.txt", "old content");
  web.Start();
  // The head announces 100 bytes but only the 7 of "partial" follow, so the upload can never be
  // complete.
  const std::string head = "PUT /keep.txt HTTP/1.1\r\n" +
                           BasicAuthLine(WebSite::kUser, WebSite::kPassword) +
                           "Content-Length: 100\r\n\r\npartial";
  (void)WebExchangePieces(web.Port(), {head}, 0ms, {}, true);
  // The server needs time to notice the end of the connection and drop the upload before the file
  // is looked at.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ReadFile(web.Home() / "keep.txt"), "old content");

  // The quota changes while the server runs and must apply to the next request. The 1200000 bytes
  // go over it, which gives 507 and leaves the old content in place.
  web.Site().UpdateUser(web.AliceId(), [](CSUser& user) { user.quota = 1; });
  const WebReply over = web.Request("PUT /keep.txt HTTP/1.1", "", std::string(1200000, 'q'));
  EXPECT_EQ(over.status, 507);
  EXPECT_EQ(ReadFile(web.Home() / "keep.txt"), "old content");
  // This looks for leftovers of both failures above, the broken connection and the exceeded quota.
  for (const auto& entry : fs::directory_iterator(web.Home())) {
    EXPECT_EQ(entry.path().filename().string().find(".kest-upload-"), std::string::npos)
        << entry.path();
  }
}

TEST_F(WebServerTest, UploadsNeedTheWriteRight) {
  const int bob = web.Site().AddUser("bob", "Secret1", web.Home().string() + "/", true,
                                     {web.Home().string() + "/,R----L---"});
  (void)bob;
  WriteFile(web.Home() / "keep.txt", "old");
  web.Start();
  const std::string auth = BasicAuthLine("bob", "Secret1");
  const WebReply put =
      WebExchange(web.Port(), "PUT /keep.txt HTTP/1.1\r\n" + auth + "Content-Length: 3\r\n\r\nnew");
  EXPECT_EQ(put.statusLine, "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(put.body, "<BODY>\r\n<HTML>\r\nHTTP/1.1 403 Forbidden\r\n</BODY>\r\n</HTML>\r\n");
  EXPECT_EQ(ReadFile(web.Home() / "keep.txt"), "old");
  const WebReply deletion =
      WebExchange(web.Port(), "DELETE /keep.txt HTTP/1.1\r\n" + auth + "\r\n");
  EXPECT_EQ(deletion.status, 403);
  EXPECT_TRUE(fs::exists(web.Home() / "keep.txt"));
  // The same account can read the file, so the two 403 replies come from its rights and not from a
  // failed login.
  EXPECT_EQ(WebExchange(web.Port(), "GET /keep.txt HTTP/1.1\r\n" + auth + "\r\n").body, "old");
}

// With "dbgperms" the refusal names the folder and lists the user's rules in the log.
TEST(WebRefusalLogTest, ARefusedUploadLogsTheRulesWhenTraced) {
  // The setting has to be passed when the site is built. The fixture builds its site without
  // arguments, which is why this test has one of its own.
  WebSite web("[Global]\r\ndbgperms=1\r\n");
  (void)web.Site().AddUser("bob", "Secret1", web.Home().string() + "/", true,
                           {web.Home().string() + "/,R----L---"});
  web.Start();
  const WebReply put =
      WebExchange(web.Port(), "PUT /keep.txt HTTP/1.1\r\n" + BasicAuthLine("bob", "Secret1") +
                                  "Content-Length: 3\r\n\r\nnew");
  EXPECT_EQ(put.status, 403);
  EXPECT_TRUE(web.Site().WaitForLog("Perms/failure - " + web.Home().string()));
  EXPECT_TRUE(web.Site().WaitForLog(web.Home().string() + "/,R----L---"));
}

TEST_F(WebServerTest, FormUploadGoesToThePagesFolderAndRedirectsBack) {
  fs::create_directories(web.Home() / "in box");
  // %1 stands for the path of the stored file. Its name holds a blank, so the command creates "up
  // load.txt.done" only if the path stays one argument.
  web.Domain().postUploadCommand = "/usr/bin/touch %1.done";
  web.Start();
  // The data holds a line that starts with two dashes but is not the boundary, and it ends with a
  // line break. Only the line break directly before the boundary belongs to the form, so this one
  // must be stored.
  const std::string data = "form\r\n--data\r\n";
  // The client gives a full path with a drive and folders. Only the last part, "up load.txt", may
  // become the name of the file.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"uploadfile\"; filename=\"C:\\\\tmp\\\\up "
      "load.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      data + "\r\n--XyZ--\r\n";
  const WebReply reply = web.Request("POST /in%20box/?T HTTP/1.1",
                                     "Content-Type: multipart/form-data; boundary=XyZ\r\n", body);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 302 Found");
  // The blank stays encoded in the redirect, since the header holds a link and not a file name.
  EXPECT_EQ(reply.Header("Location").value_or(""), "/in%20box/");
  EXPECT_EQ(ReadFile(web.Home() / "in box" / "up load.txt"), data);
  // There is no waiting here, so the command must have finished before the response is sent.
  EXPECT_TRUE(fs::exists(web.Home() / "in box" / "up load.txt.done"));

  const std::string noFile =
      "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx\r\n--XyZ--\r\n";
  EXPECT_EQ(web.Request("POST /?T HTTP/1.1", "Content-Type: multipart/form-data; boundary=XyZ\r\n",
                        noFile)
                .status,
            400);
  // Bodies without their closing delimiter are the client's error, and store nothing.
  const std::string part =
      "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"cut.txt\"\r\n\r\n";
  // The first body stops inside the file. In the other two the file part is complete and only what
  // follows is cut off. Since nothing may be stored there either, the file can take its final name
  // only after the closing "--XyZ--" has been read.
  for (const std::string end :
       {"no end", "no end\r\n--XyZ\r\n",
        "no end\r\n--XyZ\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nx"}) {
    EXPECT_EQ(web.Request("POST /?T HTTP/1.1",
                          "Content-Type: multipart/form-data; boundary=XyZ\r\n", part + end)
                  .status,
              400)
        << end;
  }
  EXPECT_FALSE(fs::exists(web.Home() / "cut.txt"));
}

TEST_F(WebServerTest, DeleteRemovesFilesOnly) {
  fs::create_directories(web.Home() / "folder");
  WriteFile(web.Home() / "gone.txt", "x");
  web.Start();
  EXPECT_EQ(web.Request("DELETE /gone.txt HTTP/1.1").statusLine, "HTTP/1.1 200 OK");
  EXPECT_FALSE(fs::exists(web.Home() / "gone.txt"));
  // Deleting a file that is not there gives 500, while a GET for such a file gives 404.
  EXPECT_EQ(web.Request("DELETE /gone.txt HTTP/1.1").status, 500);
  EXPECT_TRUE(fs::exists(web.Home() / "folder"));
}

// A folder takes no upload and is not deleted (DELETE fails on it as on a file it cannot
// delete), and a path ending in "/" names a folder, never a file.
TEST_F(WebServerTest, DeleteAndPutAimedAtAFolderAreRefused) {
  fs::create_directories(web.Home() / "folder");
  WriteFile(web.Home() / "hello.txt", "hello");
  web.Start();
  // The row with "/hello.txt/" names a file that exists, but the slash at the end asks for a
  // folder, so it gets 404 and the file stays.
  const struct {
    const char* requestLine;
    int status;
  } cases[] = {
      {"DELETE /folder HTTP/1.1", 500},
      {"DELETE /folder/ HTTP/1.1", 500},
      {"DELETE /hello.txt/ HTTP/1.1", 404},
      {"PUT /folder HTTP/1.1", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web.Request(c.requestLine, "", "new").status, c.status) << c.requestLine;
  }
  EXPECT_TRUE(fs::is_directory(web.Home() / "folder"));
  EXPECT_EQ(ReadFile(web.Home() / "hello.txt"), "hello");
}

// Bodies that trickle in, or stop once they came fast, are cut with 408 after the grace time
// or the longest wait, and free their connections; nothing of them is stored.
TEST_F(WebServerTest, SlowBodiesAreCutWith408AndFreeTheirSlots) {
  std::signal(SIGPIPE, SIG_IGN);  // the clients write on after the server closed
  constexpr int kClients = 20;
  // There are exactly as many places as slow clients. The request after them can be served only if
  // the cut connections have given their places back.
  web.Domain().connectionLimit = kClients;
  web.Site().SetWebHeadTime(3s);
  web.Start();
  // The pace belongs to the running web server, so it is set after Start. The short grace time
  // keeps the test short.
  web.Site().Servers().web->MutableSettings().bodyPace.grace = 2s;
  const std::string head = "PUT /slow.bin HTTP/1.1\r\n" +
                           BasicAuthLine(WebSite::kUser, WebSite::kPassword) +
                           "Content-Length: 1000000\r\n\r\n";
  // One byte a second: the trickle alone takes 30 s.
  std::vector<std::string> trickle = {head};
  trickle.insert(trickle.end(), 30, "x");
  // Enough for the pace for minutes, then nothing.
  const std::vector<std::string> burst = {head + std::string(200000, 'x')};
  const auto start = std::chrono::steady_clock::now();
  // The vector gets its full size before the threads start. Each thread writes to its own element
  // and nothing moves, so no lock is needed.
  std::vector<WebReply> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is captured by value because the loop goes on counting while the threads run. The
    // other variables are captured by reference and must live until the join.
    clients.emplace_back(
        [&, i] { replies[i] = WebExchangePieces(web.Port(), i % 2 == 0 ? trickle : burst, 1s); });
  }
  for (std::thread& client : clients) client.join();
  // The trickle alone would take 30 s, so ending within 20 s shows that the server did the
  // cutting.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  for (const WebReply& reply : replies) {
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 408 Request Timeout") << reply.raw;
  }
  EXPECT_EQ(web.Request("GET / HTTP/1.1").status, 200);
  const std::vector<std::string>& log = web.Site().LogLines();
  // Exactly one line is expected for each client, whether it trickled or stopped.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.find("Request body too slow") != std::string::npos;
                          }),
            kClients);
  EXPECT_FALSE(fs::exists(web.Home() / "slow.bin"));
  for (const auto& entry : fs::directory_iterator(web.Home())) {
    EXPECT_EQ(entry.path().filename().string().find(".kest-upload-"), std::string::npos)
        << entry.path();
  }
}

// A burst pays for its own window only: bodies that burst and then trickle are cut with 408 once
// the burst has left the window, while a steady body above the pace is stored.
TEST_F(WebServerTest, BurstThenTrickleBodiesAreCutOnceTheBurstLeavesTheWindow) {
  std::signal(SIGPIPE, SIG_IGN);  // the clients write on after the server closed
  constexpr int kClients = 20;
  constexpr size_t kBurst = size_t{1} << 20;
  constexpr int kTrickle = 30;  // bytes after the burst, one a second
  // The extra place is for the steady upload, which runs while all the slow clients are connected.
  web.Domain().connectionLimit = kClients + 1;
  web.Start();
  auto& pace = web.Site().Servers().web->MutableSettings().bodyPace;
  pace.grace = 2s;
  pace.window = 3s;
  const auto head = [](std::string_view name, size_t length) {
    return "PUT /" + std::string(name) + " HTTP/1.1\r\n" +
           BasicAuthLine(WebSite::kUser, WebSite::kPassword) +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // The length announces 60 bytes after the burst, but only 30 are sent. The body can never be
  // complete, so a reply of 201 is ruled out whatever the timing.
  std::vector<std::string> burst = {head("burst.bin", kBurst + 2 * kTrickle) +
                                    std::string(kBurst, 'x')};
  burst.insert(burst.end(), kTrickle, "x");
  // 400 bytes every half second: 800 bytes a second against a pace of 500.
  constexpr int kSteadyPieces = 16;
  // 16 pieces at half a second each take about 8 s, longer than the grace time and the window
  // together. The pace is therefore really checked while this upload runs.
  std::vector<std::string> steady = {head("steady.bin", kSteadyPieces * 400)};
  steady.insert(steady.end(), kSteadyPieces, std::string(400, 's'));

  std::vector<WebReply> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] { replies[i] = WebExchangePieces(web.Port(), burst, 1s); });
  }
  // This runs on the test's own thread, at the same time as the slow clients.
  const WebReply stored = WebExchangePieces(web.Port(), steady, 500ms);
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(stored.status, 201) << stored.raw;
  EXPECT_EQ(ReadFile(web.Home() / "steady.bin"), std::string(kSteadyPieces * 400, 's'));
  for (const WebReply& reply : replies) {
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 408 Request Timeout") << reply.raw.substr(0, 200);
  }
  EXPECT_EQ(web.Request("GET / HTTP/1.1").status, 200);
  // Each was cut while its trickle went on.
  int cut = 0;
  // The number after the text is the count of bytes received. A cut after the whole trickle would
  // show 1048576 + 30 = 1048606, so a smaller number means that bytes were still to come.
  for (const std::string& line : web.Site().LogLines()) {
    constexpr std::string_view kTooSlow = "Request body too slow: ";
    const size_t at = line.find(kTooSlow);
    if (at == std::string::npos) continue;
    ++cut;
    EXPECT_LT(std::stoull(line.substr(at + kTooSlow.size())), kBurst + kTrickle) << line;
  }
  EXPECT_EQ(cut, kClients);
  EXPECT_FALSE(fs::exists(web.Home() / "burst.bin"));
}

}  // namespace
}  // namespace kest::test::ftp
