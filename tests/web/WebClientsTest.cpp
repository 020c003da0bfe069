// Stock command-line clients against the web interface: curl and wget log in, fetch, upload and
// delete, and their byte counts and refusals are what a script would rely on.

#include <gtest/gtest.h>

#include <random>

#include "WebTestSupport.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The site is built with the fixture but started by each test, which lets a test put files and
// accounts in place first.
class WebClientsTest : public ::testing::Test {
protected:
  void SetUp() override {
    scratch_ = web.Site().HomePath() / "client";
    fs::create_directories(scratch_);
  }

  // curl with the options every call shares; the output is the response head and the status.
  ProgramRun Curl(std::vector<std::string> args) {
    // -sS drops the progress display but keeps error messages, and -k accepts a certificate that
    // curl cannot verify.
    std::vector<std::string> argv = {"curl", "-sS", "-k", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  // The status code curl saw (-w).
  std::string CurlStatus(std::vector<std::string> args) {
    // The body goes to /dev/null, so the standard output holds the status digits and nothing else,
    // and callers can compare it directly.
    args.insert(args.end(), {"-o", "/dev/null", "-w", "%{http_code}"});
    return Curl(args).out;
  }
  std::vector<std::string> Alice() const {
    return {"-u", std::string(WebSite::kUser) + ":" + WebSite::kPassword};
  }
  ProgramRun Wget(std::vector<std::string> args) {
    // wget repeats some failed transfers by default. One try makes the exit status speak for a
    // single request.
    std::vector<std::string> argv = {"wget", "-q", "--no-check-certificate", "--timeout=60",
                                     "--tries=1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }
  fs::path Scratch(std::string_view name) const { return scratch_ / name; }

  WebSite web;
  fs::path scratch_;
};

// The fixed seed gives the same bytes in each run. The cast keeps the low eight bits, so NUL bytes
// and line breaks turn up in the data too.
std::string RandomBytes(size_t size) {
  std::mt19937 generator(12345);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

TEST_F(WebClientsTest, CurlSeesTheChallengeAndLogsIn) {
  web.Start();
  // -D - writes the response head to the standard output while the body is thrown away.
  const ProgramRun anonymous = Curl({"-D", "-", "-o", "/dev/null", web.Url("/")});
  EXPECT_NE(anonymous.out.find("HTTP/1.1 401 Unauthorized"), std::string::npos) << anonymous.err;
  EXPECT_NE(anonymous.out.find("WWW-Authenticate: Basic realm=\"Restricted Area\""),
            std::string::npos);
  EXPECT_EQ(CurlStatus({web.Url("/")}), "401");
  EXPECT_EQ(CurlStatus({"-u", "alice:wrong", web.Url("/")}), "401");
  EXPECT_EQ(CurlStatus({"-u", "alice:Secret1", web.Url("/")}), "200");
  // Passwords may hold colons and blanks.
  web.Site().AddUser("carol", "a:b c: d ", web.Home().string() + "/", true,
                     {web.Home().string() + "/,RWAD-LCRI"});
  // curl splits the value at the first colon, so the password is "a:b c: d " with its last blank.
  // The next call leaves that blank out and must fail.
  EXPECT_EQ(CurlStatus({"-u", "carol:a:b c: d ", web.Url("/")}), "200");
  EXPECT_EQ(CurlStatus({"-u", "carol:a:b c: d", web.Url("/")}), "401");
}

TEST_F(WebClientsTest, CurlRoundTripsFilesByteForByte) {
  web.Start();
  // The extra 17 bytes leave a partial block at the end for any power-of-two buffer size above
  // one.
  const std::string data = RandomBytes(3 * 1024 * 1024 + 17);
  WriteFile(Scratch("up.bin"), data);
  std::vector<std::string> put = Alice();
  put.insert(put.end(), {"-T", Scratch("up.bin").string(), web.Url("/up%20load.bin")});
  // The same request runs twice: the first creates the file and gets 201, the second replaces it
  // and gets 200.
  EXPECT_EQ(CurlStatus(put), "201");
  EXPECT_EQ(ReadFile(web.Home() / "up load.bin"), data);
  EXPECT_EQ(CurlStatus(put), "200");

  std::vector<std::string> get = Alice();
  get.insert(get.end(), {"-o", Scratch("down.bin").string(), web.Url("/up%20load.bin")});
  ASSERT_EQ(Curl(get).status, 0);
  EXPECT_EQ(RunProgram({"cmp", Scratch("up.bin").string(), Scratch("down.bin").string()}).status,
            0);

  std::vector<std::string> head = Alice();
  head.insert(head.end(), {"-I", web.Url("/up%20load.bin")});
  const ProgramRun headRun = Curl(head);
  EXPECT_NE(headRun.out.find("Content-length: " + std::to_string(data.size())), std::string::npos)
      << headRun.out;

  std::vector<std::string> chunked = Alice();
  // With this header curl sends the file in chunks and gives no Content-Length, so the server must
  // find the end from the chunks.
  chunked.insert(chunked.end(), {"-H", "Transfer-Encoding: chunked", "-T",
                                 Scratch("up.bin").string(), web.Url("/chunked.bin")});
  EXPECT_EQ(CurlStatus(chunked), "201");
  EXPECT_EQ(
      RunProgram({"cmp", Scratch("up.bin").string(), (web.Home() / "chunked.bin").string()}).status,
      0);

  std::vector<std::string> form = Alice();
  // The form field carries only the last part of the path, so the file arrives as "up.bin". curl
  // does not follow the redirect without -L, which leaves the 302 visible.
  form.insert(form.end(), {"-F", "uploadfile=@" + Scratch("up.bin").string(), web.Url("/?T")});
  EXPECT_EQ(CurlStatus(form), "302");
  EXPECT_EQ(
      RunProgram({"cmp", Scratch("up.bin").string(), (web.Home() / "up.bin").string()}).status, 0);

  std::vector<std::string> deletion = Alice();
  deletion.insert(deletion.end(), {"-X", "DELETE", web.Url("/up%20load.bin")});
  EXPECT_EQ(CurlStatus(deletion), "200");
  EXPECT_FALSE(fs::exists(web.Home() / "up load.bin"));
}

TEST_F(WebClientsTest, SparseFileOfFiveGibibytesKeepsItsLength) {
  // 5 GiB is 5368709120, above the 4294967296 values of 32 bits, so a length cut to 32 bits would
  // show. The ull suffix keeps the product itself from overflowing an int.
  constexpr uintmax_t kSize = 5ull * 1024 * 1024 * 1024;
  {
    WriteFile(web.Home() / "big.img", "");
    fs::resize_file(web.Home() / "big.img", kSize);
  }
  web.Start();
  std::vector<std::string> head = Alice();
  head.insert(head.end(), {"-I", web.Url("/big.img")});
  // The line end is part of the search so that a longer number cannot match.
  EXPECT_NE(Curl(head).out.find("Content-length: 5368709120\r\n"), std::string::npos);
  std::vector<std::string> tail = Alice();
  // The open range starts 20 bytes before the end: 5368709120 - 5368709100 = 20. The offset alone
  // needs more than 32 bits.
  tail.insert(tail.end(), {"-r", "5368709100-", "-o", Scratch("tail.bin").string(), "-w",
                           "%{http_code} %{size_download}", web.Url("/big.img")});
  EXPECT_EQ(Curl(tail).out, "206 20");
  // The part added by resize_file reads as zeros.
  EXPECT_EQ(ReadFile(Scratch("tail.bin")), std::string(20, '\0'));
}

TEST_F(WebClientsTest, TraversalAttemptsAreRefused) {
  WriteFile(web.Site().Root() / "secret.txt", "top secret");
  web.Start();
  // The paths climb with plain dots, with encoded dots, through a folder name, and with an encoded
  // slash (%2f) or backslash (%5c).
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/.%2e/.%2e/secret.txt",
                           "/a/../../secret.txt", "/..%2fsecret.txt", "/..%5csecret.txt"}) {
    std::vector<std::string> args = Alice();
    // Without --path-as-is curl would resolve the dots itself and the server would never see them.
    args.insert(args.end(), {"--path-as-is", "-o", Scratch("out.txt").string(), "-w",
                             "%{http_code}", web.Url(path)});
    const ProgramRun run = Curl(args);
    // The kind of refusal is left open. The content is checked as well, because a wrong body could
    // come with another status.
    EXPECT_NE(run.out, "200") << path;
    EXPECT_NE(ReadFile(Scratch("out.txt")), "top secret") << path;
  }
}

TEST_F(WebClientsTest, WgetFetchesUploadsAndDeletes) {
  const std::string data = RandomBytes(700000);
  WriteFile(web.Home() / "file.bin", data);
  WriteFile(Scratch("body.bin"), data);
  web.Site().AddUser("carol", "a:b c", web.Home().string() + "/", true,
                     {web.Home().string() + "/,RWAD-LCRI"});
  web.Start();
  // No user is given here, so wget cannot answer the challenge.
  EXPECT_EQ(Wget({"-O", Scratch("nope").string(), web.Url("/file.bin")}).status,
            6);  // authentication failed
  ASSERT_EQ(Wget({"--user=alice", "--password=Secret1", "-O", Scratch("got.bin").string(),
                  web.Url("/file.bin")})
                .status,
            0);
  EXPECT_EQ(
      RunProgram({"cmp", (web.Home() / "file.bin").string(), Scratch("got.bin").string()}).status,
      0);
  // carol's password holds a colon and a blank, which must survive the way through wget's header.
  ASSERT_EQ(
      Wget({"--user=carol", "--password=a:b c", "-O", Scratch("page.html").string(), web.Url("/")})
          .status,
      0);
  EXPECT_NE(ReadFile(Scratch("page.html")).find("<a href=\"/file.bin\">file.bin</a>"),
            std::string::npos);

  ASSERT_EQ(
      Wget({"--user=alice", "--password=Secret1", "--method=PUT",
            "--body-file=" + Scratch("body.bin").string(), "-O", "/dev/null", web.Url("/put.bin")})
          .status,
      0);
  EXPECT_EQ(ReadFile(web.Home() / "put.bin"), data);
  ASSERT_EQ(Wget({"--user=alice", "--password=Secret1", "--method=DELETE", "-O", "/dev/null",
                  web.Url("/put.bin")})
                .status,
            0);
  EXPECT_FALSE(fs::exists(web.Home() / "put.bin"));
  // wget ends with 8 when the server answers with an error. A failed login would give 6, so this
  // also shows that the login worked.
  EXPECT_EQ(
      Wget({"--user=alice", "--password=Secret1", "-O", Scratch("x").string(), web.Url("/missing")})
          .status,
      8);
}

}  // namespace
}  // namespace kest::test::ftp
