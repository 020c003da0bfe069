/*
 * Maps a file name to a content type by cutting off the folders, upper-casing the text after the
 * last dot and comparing it with a fixed table; the returned views refer to string literals, so
 * they stay valid for the whole run.
 */
#include "web/MimeTypes.h"

#include "text/ProtocolText.h"

namespace web {

namespace {

// Longest extension that is looked up.
constexpr size_t kMaxExtension = 59;

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

// Extensions must stand here in upper case, because the lookup compares them with an upper-cased
// copy.
constexpr MimeRow kMimeTable[] = {
    {"HTM", "text/html"},
    {"HTML", "text/html"},
    {"TXT", "text/text"},
    {"GIF", "image/gif"},
    {"JPG", "image/jpeg"},
    {"JPEG", "image/jpeg"},
    {"BMP", "image/xbitmap"},
    {"ZIP", "application/octet-stream"},
    {"EXE", "application/octet-stream"},
    {"DOC", "application/msword"},
    {"AU", "audio/au"},
    {"WAV", "audio/wav"},
    {"MPEG", "video/mpeg"},
    {"MPG", "video/mpeg"},
    {"AVI", "video/avi"},
};

constexpr std::string_view kDefaultType = "application/octet-stream";

}  // namespace

std::string_view MimeTypeForFile(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  // Without this cut the dot in "v1.2/readme" would be taken for the start of an extension.
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return kDefaultType;
  const std::string_view extension = name.substr(dot + 1);
  if (extension.size() > kMaxExtension) return kDefaultType;
  const std::string upper = UpperAscii(extension);
  for (const MimeRow& row : kMimeTable) {
    if (row.extension == upper) return row.type;
  }
  return kDefaultType;
}

}  // namespace web
