/*
 * Turns a list of folder entries into one HTML page. BuildFolderPage frames the rows and picks
 * their form: plain pages use fixed-width columns, others the administrator's template. Both forms
 * take their times from LocalTime and their link from Link.
 */
#include "web/WebFolderPage.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "text/NumberText.h"
#include "text/TimeText.h"

namespace web {

namespace {

constexpr std::string_view kNamePlaceholder = "FILE_NAME";
constexpr std::string_view kFtpTimePlaceholder = "FILE_TIME_FTP";
constexpr std::string_view kTimePlaceholder = "FILE_TIME";
constexpr std::string_view kSizePlaceholder = "FILE_SIZE";

std::tm LocalTime(int64_t seconds) {
  const auto when = static_cast<std::time_t>(seconds);
  std::tm local{};
  // A time that cannot be converted shows as a zeroed date, in the plain form day 00 of month 1 in
  // 1900, instead of failing the page.
  if (::localtime_r(&when, &local) == nullptr) local = std::tm{};
  return local;
}

std::string Strftime(const char* format, const std::tm& when) {
  char text[128];
  // strftime returns 0 when the result does not fit, which gives an empty string instead of
  // undefined buffer contents.
  const size_t n = std::strftime(text, sizeof text, format, &when);
  return std::string(text, n);
}

// Both fields go in raw; they must arrive already encoded and escaped.
std::string Link(const WebPageRow& row) {
  return "<a href=\"" + row.href + "\">" + row.text + "</a>";
}

}  // namespace

std::string FormatTemplateListingLine(std::string_view rowTemplate, const WebPageRow& row) {
  // FILE_TIME is also the beginning of FILE_TIME_FTP, so the whole template is searched up front.
  // If the longer word occurs anywhere, a lone FILE_TIME stays in the row as plain text.
  const bool ftpTime = rowTemplate.find(kFtpTimePlaceholder) != std::string_view::npos;
  const std::tm local = LocalTime(row.modified);
  std::string out;
  out.reserve(rowTemplate.size() + row.href.size() + row.text.size() + 64);
  size_t at = 0;
  while (at < rowTemplate.size()) {
    const std::string_view rest = rowTemplate.substr(at);
    if (rest.starts_with(kNamePlaceholder)) {
      out += Link(row);
      at += kNamePlaceholder.size();
    } else if (ftpTime && rest.starts_with(kFtpTimePlaceholder)) {
      out += Strftime("%x", local) + "  " + Strftime("%H:%M:%S", local);
      at += kFtpTimePlaceholder.size();
    } else if (!ftpTime && rest.starts_with(kTimePlaceholder)) {
      out += Strftime("%A, %B %d, %Y", local);
      at += kTimePlaceholder.size();
    } else if (rest.starts_with(kSizePlaceholder)) {
      if (!row.folder) out += FormatTransferSize(static_cast<uint64_t>(row.size));
      at += kSizePlaceholder.size();
    } else {
      out += rowTemplate[at++];
    }
  }
  if (rowTemplate == kNamePlaceholder) out += "<br/>\r\n";
  return out;
}

std::string FormatPreListingLine(const WebPageRow& row) {
  const std::tm local = LocalTime(row.modified);
  const int month = local.tm_mon + 1;
  const std::string monthName =
      month >= 1 && month <= 12 ? std::string(MonthNames[static_cast<size_t>(month)]) : "";
  char date[48];
  std::snprintf(date, sizeof date, "%02d %s %d", local.tm_mday, monthName.c_str(),
                local.tm_year + 1900);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
  char columns[96];
  // The date ends at column 23 and the time at 32: "05 March 2024" has 13 characters and gets 10
  // blanks before it. The folder mark is escaped so that a browser shows it instead of reading a
  // tag.
  if (row.folder) {
    std::snprintf(columns, sizeof columns, "%23s%9s        &lt;dir&gt; ", date, time);
  } else {
    std::snprintf(columns, sizeof columns, "%23s%9s        %" PRId64 " ", date, time, row.size);
  }
  return columns + Link(row) + "<br>";
}

std::string BuildFolderPage(const WebFolderPageParts& parts, const std::vector<WebPageRow>& rows) {
  std::string page = "<HTML>\r\n<BODY>\r\n";
  if (!parts.actionDelete) {
    if (parts.header) page += *parts.header + "<br/>\r\n";
    page += "<FORM METHOD=POST ENCTYPE=\"multipart/form-data\" ACTION=\"" + parts.formAction +
            "?T\"><INPUT TYPE=SUBMIT VALUE=\"Upload\">&nbsp;<INPUT TYPE=FILE "
            "NAME=\"uploadfile\"></FORM><br>\r\n";
    page += parts.plain ? "<pre>\r\n" : "<TABLE BORDER=0>\r\n";
    // Only an absent template falls back to the bare link; an empty one is kept and gives rows
    // without content.
    const std::string rowTemplate = parts.rowTemplate.value_or(std::string(kNamePlaceholder));
    for (const WebPageRow& row : rows) {
      page += parts.plain ? FormatPreListingLine(row)
                          : "<TR>" + FormatTemplateListingLine(rowTemplate, row) + "</TR>";
    }
    page += parts.plain ? "\r\n</pre>\r\n" : "</TABLE><br>\r\n";
  }
  if (parts.footer) page += *parts.footer + "<br/>\r\n";
  return page + "</BODY>\r\n</HTML>\r\n";
}

}  // namespace web
