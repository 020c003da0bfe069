#pragma once

#include <string_view>

namespace web {

// The Content-type the web interface sends for a file, by the extension of its name (the text
// after the last "."), any case; "application/octet-stream" for any other extension or none.
[[nodiscard]] std::string_view MimeTypeForFile(std::string_view name);

}  // namespace web
