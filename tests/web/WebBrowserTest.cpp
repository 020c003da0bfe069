// A real browser against the web interface: the system chromium, headless, driven by
// playwright-core (tests/web/browser, installed there with "npm ci"). The screenshot of a folder
// page stays in the build folder as "test-artefacts/web-folder-page.png".

#include <gtest/gtest.h>

#include <cstdlib>

#include "WebTestSupport.h"
#include "net/CBase64Coding.h"

namespace kest::test::ftp {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kScriptFolder = fs::path(KEST_WEB_TEST_DIR) / "browser";

// A JSON string of UTF-8 text: quotes, backslashes and control characters escaped.
std::string JsonText(std::string_view text) {
  // The bytes of UTF-8 characters pass through unchanged. They are compared as unsigned because a
  // signed char would make them negative and send them to the escape branch.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The backslash, the u, four digits and the closing NUL take 7 of the 8 bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// File contents travel as base64 because they may hold bytes that are not valid UTF-8, which a
// JSON string cannot carry.
std::string JsonFile(std::string_view name, std::string_view bytes) {
  return "{\"name\":" + JsonText(name) + ",\"base64\":" + JsonText(CBase64Coding::Encode(bytes)) +
         "}";
}

TEST(WebBrowserTest, PersonWithABrowserBrowsesDownloadsAndUploads) {
  // The installation is checked first so that a failure names what to install instead of ending in
  // a script error.
  ASSERT_TRUE(fs::exists(kScriptFolder / "node_modules" / "playwright-core"))
      << "playwright-core is missing: run \"npm ci\" in " << kScriptFolder;
  ASSERT_TRUE(fs::exists("/usr/bin/chromium")) << "the chromium package is missing";

  WebSite web;
  const std::string folderName = "Dokumente & more";
  const fs::path folder = web.Home() / folderName;
  fs::create_directories(folder);
  // If a page showed this name without escaping it, the browser would run the handler and set
  // window.__xss.
  const std::string hostileName = "<img src=x onerror=\"window.__xss=1;alert(1)\">.txt";
  WriteFile(web.Home() / hostileName, "hostile");
  // The names need care in links or markup: non-ASCII letters, a # that would start a fragment,
  // and two blanks in a row. The literals are split because a hex escape would swallow a following
  // "b" or "e" as another digit. The explicit length of 11 keeps the leading NUL byte.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"\xC3\xBC"
       "ber gr\xC3\xB6\xC3\x9F"
       "e \xE6\x96\x87\xE4\xBB\xB6.txt",
       "UTF-8 name\n\xC3\xA4\xC3\xB6\xC3\xBC"},
      {"hash#tag.bin", std::string("\x00\x01\x02\xFF binary", 11)},
      {"name with  blanks .txt", std::string(200000, 'b')},
  };
  for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
  web.Start();

  const fs::path work = web.Site().HomePath() / "browser";
  fs::create_directories(work / "profile");
  const char* bin = std::getenv("KEST_TEST_BIN");
  const fs::path artefacts = fs::path(bin != nullptr ? bin : ".") / ".." / "test-artefacts";
  fs::create_directories(artefacts);
  const fs::path screenshot = fs::weakly_canonical(artefacts / "web-folder-page.png");
  // Without this, a picture from an earlier run could satisfy the PNG check at the end.
  fs::remove(screenshot);

  const std::string uploadName = "hochgeladen \xE2\x80\x93 \xC3\xA4.bin";
  // The content begins with what looks like a multipart delimiter, so the upload must be cut at
  // the real boundary only.
  const std::string uploadBytes = std::string("\r\n--upload--\r\n", 14) + std::string(300000, 'u');
  std::string config =
      "{\"baseUrl\":" + JsonText(web.Url("")) +
      ",\"user\":\"alice\",\"password\":\"Secret1\",\"profileDir\":" +
      JsonText((work / "profile").string()) + ",\"screenshot\":" + JsonText(screenshot.string()) +
      ",\"folderName\":" + JsonText(folderName) + ",\"hostileName\":" + JsonText(hostileName) +
      ",\"upload\":" + JsonFile(uploadName, uploadBytes) + ",\"files\":[";
  for (size_t i = 0; i < files.size(); ++i)
    config += (i > 0 ? "," : "") + JsonFile(files[i].first, files[i].second);
  config += "]}";
  WriteFile(work / "config.json", config);

  const ProgramRun run = RunProgram(
      {"node", (kScriptFolder / "browser_test.mjs").string(), (work / "config.json").string()},
      180s);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // Compared inside EXPECT_TRUE so that a difference does not print 300014 bytes.
  EXPECT_TRUE(ReadFile(folder / uploadName) == uploadBytes) << "the uploaded file differs";
  EXPECT_TRUE(ReadFile(screenshot).starts_with("\x89PNG")) << screenshot;
}

}  // namespace
}  // namespace kest::test::ftp
