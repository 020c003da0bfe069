#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The HTML page of a folder: the administrator's header and footer, the upload form, and one
// row per entry, from the row template or in "<pre>" form.
namespace web {

// One entry of a folder page. `href` is the link, percent-encoded; `text` the name, HTML-escaped.
struct WebPageRow {
  std::string href;
  std::string text;
  bool folder = false;
  int64_t size = 0;
  int64_t modified = 0;  // seconds since 1970
};

// The parts of a page. Templates are the administrator's and go into the page as they are.
struct WebFolderPageParts {
  std::optional<std::string> header;
  std::optional<std::string> footer;
  std::optional<std::string> rowTemplate;
  std::string formAction;     // the upload form's target, percent-encoded and HTML-escaped
  bool plain = false;         // "<pre>" rows
  bool actionDelete = false;  // the page of "?action=delete": neither form nor rows
};

// A row from the template: every "FILE_NAME" becomes the link, "FILE_TIME_FTP" the local short
// date and 24-hour time, "FILE_TIME" the long date (only when the template has no
// "FILE_TIME_FTP"), "FILE_SIZE" the size text (empty for a folder). Text put in is never
// searched again. A template of just "FILE_NAME" ends the row with "<br/>".
[[nodiscard]] std::string FormatTemplateListingLine(std::string_view rowTemplate,
                                                    const WebPageRow& row);

// A row in "<pre>" form: date, time, "<dir>" or the size, and the link.
[[nodiscard]] std::string FormatPreListingLine(const WebPageRow& row);

// The whole page; `rows` in the order shown (folders first).
[[nodiscard]] std::string BuildFolderPage(const WebFolderPageParts& parts,
                                          const std::vector<WebPageRow>& rows);

}  // namespace web
