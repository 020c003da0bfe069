// A multipart/form-data upload: the first input line is the Content-Type value (its boundary),
// the rest the body, handed out in pieces of a size the first byte chooses. The copy of every
// third file part stops early.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "web/MultipartFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return 0;
  const std::optional<std::string> boundary = web::MultipartBoundary(text.substr(0, lineEnd));
  if (!boundary) return 0;
  std::string_view body = text.substr(lineEnd + 1);
  web::MultipartFileReader reader(
      [&body, piece](char* out, size_t room) {
        const size_t take = std::min({room, piece, body.size()});
        std::memcpy(out, body.data(), take);
        body.remove_prefix(take);
        return static_cast<int>(take);
      },
      *boundary);
  std::string fileName;
  for (int part = 0; reader.NextFilePart(fileName) == 1; ++part) {
    size_t copied = 0;
    const int copy = reader.CopyPart([&copied, part](const char*, size_t n) {
      copied += n;
      return part % 3 != 2 || copied < 10;
    });
    if (copy != 1) break;
  }
  (void)reader.SkipToEnd();
  return 0;
}
