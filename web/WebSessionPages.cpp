// GET and HEAD of the web interface: folder pages and file downloads, with single byte ranges.

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "accounts/PathRights.h"
#include "net/CUT_WSThread.h"
#include "session/FileArea.h"
#include "text/PathHelpers.h"
#include "text/ProtocolText.h"
#include "text/TextConvert.h"
#include "web/HttpText.h"
#include "web/MimeTypes.h"
#include "web/WebConnection.h"
#include "web/WebFiles.h"
#include "web/WebFolderPage.h"
#include "web/WebHost.h"
#include "web/WebSession.h"

namespace web {

using session::AreaEntry;
using session::AreaFile;
using session::AreaReach;
using session::DirEntry;
using session::FileArea;
using session::FileOp;

namespace {

constexpr std::string_view kNotFound = "HTTP/1.1 404 Requested file not found\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\n";
constexpr std::string_view kUnavailable = "HTTP/1.1 503 Service Unavailable\r\n";

// The reply to a path that cannot be reached or a file that cannot be opened: a want of
// descriptors is the server's, for a while.
std::string_view FailureOf(int error) {
  // EMFILE is the process's limit of open descriptors and ENFILE the system's; both give 503,
  // every other error 404.
  return error == EMFILE || error == ENFILE ? kUnavailable : kNotFound;
}

// The character set of the pages: the system code page; a plain ASCII locale counts as UTF-8.
std::string PageCharset() {
  const std::string codePage = SystemCodePage();
  // "ANSI_X3.4-1968" is the name glibc gives the character set of the plain C locale.
  if (codePage.empty() || codePage == "ANSI_X3.4-1968" || codePage == "ASCII" ||
      codePage == "US-ASCII") {
    return "UTF-8";
  }
  return codePage;
}

// The last position is inclusive: start 100, length 50 and size 1000 give "bytes 100-149/1000".
// The length must be at least 1, or the end would lie before the start.
std::string ContentRange(int64_t start, int64_t length, int64_t size) {
  char text[96];
  std::snprintf(text, sizeof text, "bytes %" PRId64 "-%" PRId64 "/%" PRId64, start,
                start + length - 1, size);
  return text;
}

}  // namespace

void WebSession::ServeGet(bool head) {
  const std::optional<std::string> client = RequestClientPath();
  if (!client) return;
  const AreaReach reach = connection_.Area().Reach(FileOp::kLocate, *client);
  if (!reach.Reached()) {
    FailWithText(FailureOf(reach.error));
    return;
  }
  DirEntry entry;
  // When Stat fails, the entry goes on to ServeFile, where the error of opening it decides the
  // answer.
  if (FileArea::Stat(reach.entry, entry) && entry.folder) {
    ServeFolderPage(reach.entry, *client, head);
    return;
  }
  ServeFile(reach.entry, head);
}

void WebSession::ServeFolderPage(const AreaEntry& folder, std::string clientFolder, bool head) {
  const FileArea& area = connection_.Area();
  const std::string& real = folder.real;
  if (!area.Allows(FileOp::kList, folder)) {
    FailWithText(kForbidden);
    return;
  }
  // Entry names are appended directly to this path for the links below, so it has to end in "/".
  NormalizeSlashDirPath(clientFolder);
  WebFolderPageParts parts;
  parts.header = host_.ListingHeader();
  parts.footer = host_.ListingFooter();
  parts.rowTemplate = host_.ListingRow();
  parts.plain = request_.plainListing;
  parts.actionDelete = request_.query.starts_with("action=delete");
  parts.formAction = HtmlEscape(UrlOf(clientFolder));
  std::vector<WebPageRow> rows;
  // The delete page reads no folder and passes no rows to BuildFolderPage.
  if (!parts.actionDelete) {
    std::vector<WebPageRow> files;
    const bool listed = area.ForEachEntry(real, [&](const DirEntry& entry) {
      // The "/" after a folder's name is added to the finished URL, so it marks the link as a
      // folder. Folders go straight into `rows` and files into their own list, which is appended
      // afterwards; folders thus come first, each group in the order it was read.
      WebPageRow row{UrlOf(clientFolder + entry.name) + (entry.folder ? "/" : ""),
                     HtmlEscape(entry.name), entry.folder, entry.size, entry.modified};
      (entry.folder ? rows : files).push_back(std::move(row));
      return true;
    });
    if (!listed) {
      FailWithText(kNotFound);
      return;
    }
    rows.insert(rows.end(), std::make_move_iterator(files.begin()),
                std::make_move_iterator(files.end()));
  }
  // Converted before it is measured, because Content-length must count the bytes sent and
  // conversion can change their number.
  const std::string page = TextToAnsi(BuildFolderPage(parts, rows));
  WebResponseHead response(200, "OK");
  response.Add("Content-type", "text/html; charset=" + PageCharset());
  // HEAD gets the length of the page GET would send, so the page is built for both.
  Send(response.Text(static_cast<int64_t>(page.size())));
  if (!head) Send(page);
}

void WebSession::ServeFile(const AreaEntry& target, bool head) {
  FileArea& area = connection_.Area();
  const std::string& real = target.real;
  // The right to read is checked before the file is opened, so a refused file gives 403 whether or
  // not it could be opened.
  if (!area.Allows(FileOp::kRead, target)) {
    FailWithText(kForbidden);
    return;
  }
  AreaFile file;
  if (const int error = area.OpenRead(target, file)) {
    FailWithText(FailureOf(error));
    return;
  }
  // These are the values for a whole file; ParseByteRange gets them by name to set for a part. For
  // a file of 1000 bytes, "bytes=200-299" means start 200 and length 100, answered with 206 and
  // "bytes 200-299/1000".
  int64_t start = 0;
  int64_t length = file.size;
  const ByteRange range = request_.range ? ParseByteRange(*request_.range, file.size, start, length)
                                         : ByteRange::kWhole;
  if (range == ByteRange::kUnsatisfiable) {
    WebResponseHead response(416, ReasonOf(416));
    response.Add("Accept-Ranges", "bytes")
        .Add("Content-Range", "bytes */" + std::to_string(file.size));
    Send(response.Text(0));
    return;
  }
  const bool part = range == ByteRange::kPart;
  WebResponseHead response(part ? 206 : 200, part ? "Partial Content" : "OK");
  if (part)
    response.Add("Accept-Ranges", "bytes")
        .Add("Content-Range", ContentRange(start, length, file.size));
  response.Add("Last-modified", FormatHttpDate(file.modified));
  response.Add("Content-type", MimeTypeForFile(real));
  response.Add("X-Content-Type-Options", "nosniff");
  // The length is that of the part, not of the file, and is the same for HEAD.
  Send(response.Text(length));
  if (!head) {
    // Reads through the descriptor that `file` holds, so `file` must live until the send is over.
    FileWindowSource source(file.fd.get(), start, length);
    int64_t sent = 0;
    (void)socket_.SendDataSource(source, sent, 0);
    connection_.NoteTransfer();
  }
  (void)socket_.DrainInput();
}

}  // namespace web
