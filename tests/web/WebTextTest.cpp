// Text rules of the web interface: request paths, links, HTML, headers, dates, ranges, MIME types,
// request heads, multipart bodies and the rows and pages of folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "web/HttpText.h"
#include "web/MimeTypes.h"
#include "web/MultipartFileReader.h"
#include "web/WebFolderPage.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace web {
namespace {

// An accepted path is decoded exactly once, so "%25" ends as a plain "%". Dot segments are not
// refused here: "/%2e%2E/x" comes out as "/../x", and the caller still has to deal with them.
TEST(WebTextTest, RequestPathsAreFullyDecodedAndDangerousEscapesRefused) {
  struct Case {
    std::string_view raw;
    bool ok;
    std::string_view decoded;
  };
  // An encoded slash would add a path segment after decoding, so it is refused in either case of
  // its hex digits. Backslashes and control characters are refused both raw and encoded, as are
  // escapes with missing or wrong digits.
  const Case cases[] = {
      {"/a%20b/c.txt", true, "/a b/c.txt"},
      {"/%41%42%43", true, "/ABC"},
      {"/%2e%2E/x", true, "/../x"},
      {"/%C3%A4%23.txt", true, "/\xC3\xA4#.txt"},
      {"/100%25", true, "/100%"},
      {"/a%2Fb", false, ""},
      {"/a%2fb", false, ""},
      {"/a%5Cb", false, ""},
      {"/a\\b", false, ""},
      {"/a%00b", false, ""},
      {"/a%0Db", false, ""},
      {"/a%7Fb", false, ""},
      {"/a%1", false, ""},
      {"/a%G0", false, ""},
      {"/a\tb", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(DecodeRequestPath(c.raw, out), c.ok) << c.raw;
    // The output of a refused path is not part of the contract, so it is not compared.
    if (!c.ok) continue;
    EXPECT_EQ(out, c.decoded) << c.raw;
  }
}

TEST(WebTextTest, LinksEncodeEverythingButUnreservedCharactersAndSlashes) {
  EXPECT_EQ(EncodeUrlPath("/dir/a b#1?.txt"), "/dir/a%20b%231%3F.txt");
  // Encoding works byte by byte: the two UTF-8 bytes of one letter become two escapes, with
  // upper-case hex digits.
  EXPECT_EQ(EncodeUrlPath("/\xC3\xA4/~x_y-z."), "/%C3%A4/~x_y-z.");
  EXPECT_EQ(EncodeUrlPath("/<img src=x onerror=alert(1)>"),
            "/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E");
  // The ampersands of the inserted entities must not be escaped again, or "<" would end up as
  // "&amp;lt;".
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

TEST(WebTextTest, HeaderNamesMatchWholeAndWithoutRegardToCase) {
  EXPECT_EQ(HeaderValue("Content-Length: 12", "Content-Length").value_or("?"), "12");
  // Spaces and tabs are trimmed on both sides of the value.
  EXPECT_EQ(HeaderValue("content-length:\t12 \t", "Content-Length").value_or("?"), "12");
  // A longer name that ends or begins with the wanted one must not match, and without a colon
  // there is no header at all.
  EXPECT_FALSE(HeaderValue("X-Content-Length: 12", "Content-Length"));
  EXPECT_FALSE(HeaderValue("Content-Lengths: 12", "Content-Length"));
  EXPECT_FALSE(HeaderValue("Content-Length 12", "Content-Length"));
  EXPECT_TRUE(HasForbiddenLineChars("GET /\r HTTP/1.1"));
  // The explicit length keeps the NUL inside the view; built from the literal alone it would end
  // after "a".
  EXPECT_TRUE(HasForbiddenLineChars(std::string_view("a\0b", 3)));
  EXPECT_FALSE(HasForbiddenLineChars("User-Agent:\tcurl/8.0"));
}

TEST(WebTextTest, HttpDatesAreImfFixdates) {
  // 2024-01-01 00:00:00 UTC was a Monday; 2024-03-07 09:03:07 UTC a Thursday.
  EXPECT_EQ(FormatHttpDate(1704067200), "Mon, 01 Jan 2024 00:00:00 GMT");
  // Day and hour are padded to two digits. The value lies 5734987 seconds after the one above: 66
  // days and 32587 seconds, which is 09:03:07.
  EXPECT_EQ(FormatHttpDate(1709802187), "Thu, 07 Mar 2024 09:03:07 GMT");
}

// Three outcomes are told apart: kPart with a start and length, kUnsatisfiable for a well-formed
// range that covers no byte, and kWhole for a value to be ignored, such as a list of ranges, a
// reversed range or another unit.
TEST(WebTextTest, SingleByteRangesAreServedOthersIgnored) {
  struct Case {
    std::string_view value;
    int64_t size;
    ByteRange kind;
    int64_t start;
    int64_t length;
  };
  // Both ends are inclusive, so 0-99 is 100 bytes. An end past the file is cut: 990-5000 of 1000
  // bytes stops at 999 and leaves 10. "-10" counts from the end, 1000 - 10 = 990, and a suffix
  // longer than the file starts at 0. The sizes above 5 billion fail if any step uses 32 bits.
  const Case cases[] = {
      {"bytes=0-99", 1000, ByteRange::kPart, 0, 100},
      {"bytes=990-", 1000, ByteRange::kPart, 990, 10},
      {"bytes=990-5000", 1000, ByteRange::kPart, 990, 10},
      {"bytes=-10", 1000, ByteRange::kPart, 990, 10},
      {"bytes=-5000", 1000, ByteRange::kPart, 0, 1000},
      {"BYTES=5-5", 1000, ByteRange::kPart, 5, 1},
      {"bytes=1000-", 1000, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::kUnsatisfiable, 0, 0},
      {"bytes=5368709100-", 5368709120, ByteRange::kPart, 5368709100, 20},
      {"bytes=0-1,5-6", 1000, ByteRange::kWhole, 0, 0},
      {"bytes=9-1", 1000, ByteRange::kWhole, 0, 0},
      {"items=0-1", 1000, ByteRange::kWhole, 0, 0},
      {"bytes=a-b", 1000, ByteRange::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t start = 0;
    int64_t length = 0;
    EXPECT_EQ(ParseByteRange(c.value, c.size, start, length), c.kind) << c.value;
    // Start and length carry meaning only for kPart.
    if (c.kind != ByteRange::kPart) continue;
    EXPECT_EQ(start, c.start) << c.value;
    EXPECT_EQ(length, c.length) << c.value;
  }
}

TEST(WebTextTest, ContentTypeFollowsTheExtension) {
  // Only the last extension counts, in any case. A leading dot as in ".htaccess" starts no
  // extension, nor does a dot in a folder name; these names get the general binary type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"index.htm", "text/html"},
      {"page.Html", "text/html"},
      {"notes.txt", "text/text"},
      {"clip.mpg", "video/mpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".htaccess", "application/octet-stream"},
      {"/srv/a.b/c", "application/octet-stream"},
      {"x.doc", "application/msword"},
      {"sound.au", "audio/au"},
      {"a.bmp", "image/xbitmap"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(MimeTypeForFile(name), type) << name;
  // An extension of 60 characters has to fall back to the general type as well.
  EXPECT_EQ(MimeTypeForFile("x." + std::string(60, 'h')), "application/octet-stream");
}

// Status 0 means accepted; otherwise the value is the HTTP status to answer with, 400 for a
// malformed line and 501 for an unknown method.
TEST(WebTextTest, RequestLinesNameTheMethodAndTarget) {
  struct Case {
    std::string_view line;
    int status;
    WebMethod method;
    std::string_view path;
    std::string_view query;
  };
  // The path stays encoded ("/a%20b") and loses its query; a full URL is reduced to its path. The
  // version may be missing, but a third word that is not an HTTP version, or a fourth word, is
  // refused. The method is set even when the target is bad, so it is known for the failure answer.
  const Case cases[] = {
      {"GET / HTTP/1.1", 0, WebMethod::kGet, "/", ""},
      {"get /a%20b?action=delete HTTP/1.1", 0, WebMethod::kGet, "/a%20b", "action=delete"},
      {"HEAD https://example.com/x/y HTTP/1.1", 0, WebMethod::kHead, "/x/y", ""},
      {"PLACE /x HTTP/1.1", 0, WebMethod::kPlace, "/x", ""},
      {"DELETE /x", 0, WebMethod::kDelete, "/x", ""},
      {"OPTIONS * HTTP/1.1", 501, WebMethod::kNone, "", ""},
      {"", 400, WebMethod::kNone, "", ""},
      {"GET", 400, WebMethod::kGet, "", ""},
      {"GET x HTTP/1.1", 400, WebMethod::kGet, "", ""},
      {"GET /a#b HTTP/1.1", 400, WebMethod::kGet, "", ""},
      {"GET /a b HTTP/1.1", 400, WebMethod::kGet, "", ""},
      {"GET /a FTP/1.0", 400, WebMethod::kGet, "", ""},
  };
  for (const Case& c : cases) {
    // A fresh request for each line, so nothing parsed earlier can make a later case pass.
    WebRequest request;
    EXPECT_EQ(ParseRequestLine(c.line, request), c.status) << c.line;
    EXPECT_EQ(request.method, c.method) << c.line;
    if (c.status != 0) continue;
    EXPECT_EQ(request.path, c.path) << c.line;
    EXPECT_EQ(request.query, c.query) << c.line;
  }
}

TEST(WebTextTest, HeaderLinesSetTheRequestState) {
  // One request takes all these lines in turn, as a real head would, so later lines meet the state
  // left by earlier ones.
  WebRequest request;
  EXPECT_EQ(ApplyHeaderLine("authorization: basic YTpi", request), 0);
  // The credentials are stored still in Base64, without the scheme name.
  EXPECT_EQ(request.credentials, "YTpi");
  EXPECT_EQ(ApplyHeaderLine("User-Agent: curl/8.0.1", request), 0);
  // A curl client is recognised by its User-Agent and gets the plain form of the listing.
  EXPECT_TRUE(request.plainListing);
  EXPECT_EQ(ApplyHeaderLine("Content-Type: multipart/form-data; boundary=xyz", request), 0);
  EXPECT_EQ(request.contentType, "multipart/form-data; boundary=xyz");
  EXPECT_EQ(ApplyHeaderLine("CONTENT-LENGTH: 5368709120", request), 0);
  EXPECT_EQ(request.contentLength.value_or(0), 5368709120);
  // Repeating the same length is harmless. A different one makes the end of the body ambiguous, so
  // the next line must give 400.
  EXPECT_EQ(ApplyHeaderLine("Content-Length: 5368709120", request), 0);
  EXPECT_EQ(ApplyHeaderLine("Content-Length: 7", request), 400);
  EXPECT_EQ(ApplyHeaderLine("Expect: 100-Continue", request), 0);
  EXPECT_TRUE(request.expectContinue);
  EXPECT_EQ(ApplyHeaderLine("Transfer-Encoding: chunked", request), 0);
  EXPECT_TRUE(request.chunked);
  EXPECT_EQ(ApplyHeaderLine("Range: bytes=0-1", request), 0);
  EXPECT_EQ(request.range.value_or(""), "bytes=0-1");

  // The long Content-Length has 20 digits and exceeds a signed 64-bit number, which must be an
  // error and not wrap around. A line with a leading space would continue the line before it, and
  // that form is refused too.
  const std::pair<std::string_view, int> refused[] = {
      {"Content-Length: -1", 400},
      {"Content-Length: 1x", 400},
      {"Content-Length: 99999999999999999999", 400},
      {"Transfer-Encoding: gzip", 501},
      {" folded: line", 400},
      {"No colon here", 400},
      {"Bad Name: x", 400},
      {": empty name", 400},
  };
  for (const auto& [line, status] : refused) {
    WebRequest fresh;
    EXPECT_EQ(ApplyHeaderLine(line, fresh), status) << line;
  }
  // Other schemes and names that only contain a known one are not credentials.
  WebRequest other;
  EXPECT_EQ(ApplyHeaderLine("Authorization: Bearer abc", other), 0);
  EXPECT_EQ(ApplyHeaderLine("X-Authorization: Basic YTpi", other), 0);
  EXPECT_TRUE(other.credentials.empty());
}

TEST(WebTextTest, FailureResponsesAreWholeResponses) {
  // A default WebFailure stands for 401, so nothing has to be filled in to ask for a login.
  WebFailure login;
  const std::string challenge = FailureResponse(login, true);
  const std::string page =
      "<BODY>\r\n<HTML>\r\nHTTP/1.1 401 Unauthorized\r\n</BODY>\r\n</HTML>\r\n";
  // The status line has 25 characters and its CR LF makes 27; the 28th is the first letter of the
  // next header line, which shows that the headers follow directly.
  EXPECT_EQ(challenge.substr(0, 28), "HTTP/1.1 401 Unauthorized\r\nD");
  EXPECT_NE(challenge.find("Server: Kest FTP HTTPS Server\r\n"), std::string::npos);
  EXPECT_NE(challenge.find("WWW-Authenticate: Basic realm=\"Restricted Area\"\r\n"),
            std::string::npos);
  // Content-length must be the last header and count exactly the bytes of the page after the empty
  // line.
  EXPECT_NE(challenge.find("Content-length: " + std::to_string(page.size()) + "\r\n\r\n" + page),
            std::string::npos);
  EXPECT_TRUE(challenge.ends_with(page));

  // The version in the text is dropped: status and reason are kept, and the answer below goes out
  // as HTTP/1.1. The reason may contain spaces and brackets.
  const WebFailure forbidden = FailureOfStatusText("HTTP/1.0 500 Internal Server (Write) Error");
  EXPECT_EQ(forbidden.status, 500);
  EXPECT_EQ(forbidden.reason, "Internal Server (Write) Error");
  const std::string answer = FailureResponse(forbidden, false);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 500 Internal Server (Write) Error");
  EXPECT_EQ(answer.find("WWW-Authenticate"), std::string::npos);
}

// ---- Multipart bodies ----------------------------------------------------------------------

// A body handed out a few bytes at a time, as a network would.
MultipartFileReader::Source Trickle(std::string body, size_t step) {
  // The offset is shared, so copies of the returned function go on from the same place instead of
  // each starting again at 0.
  auto at = std::make_shared<size_t>(0);
  return [body = std::move(body), step, at](char* out, size_t size) {
    // With a step of 7 a body of 10 bytes arrives as 7, 3 and then 0, and 0 marks the end.
    const size_t n = std::min({step, size, body.size() - *at});
    std::copy_n(body.data() + *at, n, out);
    *at += n;
    return static_cast<int>(n);
  };
}

// The first part has no file name and must be skipped. NextFilePart returns 1 for a file part and
// 0 when none is left.
TEST(MultipartFileReaderTest, FindsTheFilePartAndCopiesItsBytesExactly) {
  // Content chosen to look like a delimiter: the first 30 bytes end in "--b0undar", one letter
  // short of the real one. The data also ends in its own CR LF, which must survive, while the CR
  // LF added after it belongs to the delimiter and must not be copied.
  const std::string data =
      std::string("line1\r\n--notquite\r\n\r\n--b0undar", 30) + std::string(5000, 'x') + "\r\n";
  const std::string body =
      "preamble\r\n--b0undary\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
      "--b0undary\r\n"
      "Content-Disposition: form-data; name=\"uploadfile\"; filename=\"C:\\\\Users\\\\me\\\\a "
      "b.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      data + "\r\n--b0undary--\r\nepilogue";
  // A step of 1 splits every delimiter across reads, 7 cuts at shifting places, and 4096 is less
  // than the 5000 filler bytes, so even then the part spans several reads.
  for (const size_t step : {1, 7, 4096}) {
    MultipartFileReader reader(Trickle(body, step), "b0undary");
    std::string name;
    ASSERT_EQ(reader.NextFilePart(name), 1) << step;
    // The client sent a whole Windows path; only the part after the last backslash may remain.
    EXPECT_EQ(name, "a b.txt");
    std::string copied;
    EXPECT_EQ(reader.CopyPart([&](const char* d, size_t n) {
      copied.append(d, n);
      return true;
    }),
              1);
    EXPECT_EQ(copied, data) << step;
    // The closing delimiter ends the search, and the text after it is ignored.
    EXPECT_EQ(reader.NextFilePart(name), 0);
  }
}

TEST(MultipartFileReaderTest, CutOrMalformedBodiesAreRefused) {
  const std::string head =
      "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
  std::string name;
  MultipartFileReader cut(Trickle(head + "data without end", 3), "b");
  ASSERT_EQ(cut.NextFilePart(name), 1);
  // The input ends before a delimiter, so the copy has to report -1; otherwise a cut upload would
  // look complete.
  EXPECT_EQ(cut.CopyPart([](const char*, size_t) { return true; }), -1);

  MultipartFileReader noFile(
      Trickle("--b\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\nv\r\n--b--\r\n", 5), "b");
  EXPECT_EQ(noFile.NextFilePart(name), 0);

  // The "--b" ends the part, so the copy succeeds. The "X" after it is neither a line end nor the
  // closing "--", and that shows only in the next search, which returns -1.
  MultipartFileReader wrong(
      Trickle("--b\r\nContent-Disposition: form-data; filename=\"x\"\r\n\r\nv\r\n--bX", 5), "b");
  ASSERT_EQ(wrong.NextFilePart(name), 1);
  EXPECT_EQ(wrong.CopyPart([](const char*, size_t) { return true; }), 1);
  EXPECT_EQ(wrong.NextFilePart(name), -1);

  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"a b\"").value_or("?"), "a b");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data;Boundary=xyz").value_or("?"), "xyz");
  EXPECT_FALSE(MultipartBoundary("text/plain; boundary=xyz"));
  EXPECT_FALSE(MultipartBoundary("multipart/form-data"));
  // The multipart standard allows at most 70 characters in a boundary; this one has 71.
  EXPECT_FALSE(MultipartBoundary("multipart/form-data; boundary=" + std::string(71, 'b')));
  EXPECT_EQ(DispositionFileName("form-data; name=\"f\"; filename=\"/tmp/up/x.bin\"").value_or("?"),
            "x.bin");
  EXPECT_EQ(DispositionFileName("form-data; filename=plain.txt; name=f").value_or("?"),
            "plain.txt");
  // An empty name counts as no file, which is what browsers send for a file field left blank.
  EXPECT_FALSE(DispositionFileName("form-data; name=\"f\"; filename=\"\""));
  // Here "filename" is only the value of the name parameter, so a plain text search for it would
  // be wrong.
  EXPECT_FALSE(DispositionFileName("form-data; name=\"filename\""));
}

// ---- Folder pages --------------------------------------------------------------------------

class WebFolderPageTest : public ::testing::Test {
protected:
  // The expected texts below are in UTC, so the time zone is fixed for each test. tzset makes the
  // C library read the changed variable.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    savedZone_ = zone != nullptr ? std::optional<std::string>(zone) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // A variable that was not set is removed again, since an empty TZ is not the same as none.
  void TearDown() override {
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // 2024-03-05 09:03:07 UTC, a Tuesday.
  static constexpr int64_t kWhen = 1709629387;
  std::optional<std::string> savedZone_;
};

TEST_F(WebFolderPageTest, TemplateRowsFillEachPlaceholderOnce) {
  // The file is named like a placeholder on purpose: replacing again in text already filled in
  // would turn its name into "2 KB.txt".
  const WebPageRow file{"/d/FILE_SIZE.txt", "FILE_SIZE.txt", false, 2048, kWhen};
  // A line that is only FILE_NAME comes back with a line break added; the line with table cells
  // below does not.
  EXPECT_EQ(FormatTemplateListingLine("FILE_NAME", file),
            "<a href=\"/d/FILE_SIZE.txt\">FILE_SIZE.txt</a><br/>\r\n");
  EXPECT_EQ(
      FormatTemplateListingLine("<td>FILE_TIME</td><td>FILE_NAME</td><td>FILE_SIZE</td>", file),
      "<td>Tuesday, March 05, 2024</td><td><a "
      "href=\"/d/FILE_SIZE.txt\">FILE_SIZE.txt</a></td><td>2 KB</td>");
  // FILE_TIME_FTP begins with FILE_TIME, so the longer name has to be recognised first. The second
  // time placeholder then stays as it is.
  EXPECT_EQ(FormatTemplateListingLine("FILE_TIME_FTP FILE_TIME", file),
            "03/05/24  09:03:07 FILE_TIME");
  const WebPageRow folder{"/d/sub/", "sub", true, 0, kWhen};
  // A folder has no size to show, so its placeholder becomes empty, not "0 KB".
  EXPECT_EQ(FormatTemplateListingLine("[FILE_SIZE]", folder), "[]");
}

TEST_F(WebFolderPageTest, PreRowsShowDateTimeAndSizeOrDir) {
  const WebPageRow file{"/a.txt", "a.txt", false, 5368709120, kWhen};
  // The size is printed in full bytes, here 5 GiB and thus beyond 32 bits, and the time without
  // seconds.
  EXPECT_EQ(FormatPreListingLine(file),
            "            05 Mar 2024    09:03        5368709120 <a href=\"/a.txt\">a.txt</a><br>");
  const WebPageRow folder{"/s/", "s", true, 0, kWhen};
  EXPECT_EQ(FormatPreListingLine(folder),
            "            05 Mar 2024    09:03        &lt;dir&gt; <a href=\"/s/\">s</a><br>");
}

TEST_F(WebFolderPageTest, PagesCarryHeaderFormRowsAndFooter) {
  WebFolderPageParts parts;
  parts.header = "<h1>Files</h1>";
  parts.footer = "<i>end</i>";
  parts.formAction = "/d/";
  const std::vector<WebPageRow> rows = {{"/d/x", "x", false, 1, kWhen}};
  const std::string page = BuildFolderPage(parts, rows);
  // The form posts to the folder's own path with "?T" appended. Without a row template the row
  // looks just like the result of FILE_NAME alone.
  EXPECT_EQ(page,
            "<HTML>\r\n<BODY>\r\n<h1>Files</h1><br/>\r\n"
            "<FORM METHOD=POST ENCTYPE=\"multipart/form-data\" ACTION=\"/d/?T\"><INPUT TYPE=SUBMIT "
            "VALUE=\"Upload\">&nbsp;<INPUT TYPE=FILE NAME=\"uploadfile\"></FORM><br>\r\n"
            "<TABLE BORDER=0>\r\n<TR><a href=\"/d/x\">x</a><br/>\r\n</TR></TABLE><br>\r\n"
            "<i>end</i><br/>\r\n</BODY>\r\n</HTML>\r\n");
  parts.actionDelete = true;
  // With actionDelete set, header, form and rows all disappear and only the footer is left.
  EXPECT_EQ(BuildFolderPage(parts, rows),
            "<HTML>\r\n<BODY>\r\n<i>end</i><br/>\r\n</BODY>\r\n</HTML>\r\n");
  // The same parts are used again, so the flag must be cleared first or the page would still lack
  // its rows.
  parts.actionDelete = false;
  parts.plain = true;
  parts.header.reset();
  parts.footer.reset();
  const std::string plain = BuildFolderPage(parts, rows);
  // The plain form puts the rows in a pre block instead of a table but keeps the upload form; a
  // missing header or footer leaves no stray line break.
  EXPECT_NE(plain.find("</FORM><br>\r\n<pre>\r\n"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("<br>\r\n</pre>\r\n</BODY>\r\n</HTML>\r\n"));
}

}  // namespace
}  // namespace web
