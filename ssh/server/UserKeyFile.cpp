/*
 * Decides whether the text of a user's key file lists a given public key blob, and reads such a
 * file within a size limit. The text is cut into trimmed lines, and each is taken either as a
 * one-line key or as the start of an SSH2 block with BEGIN and END markers. Both forms end in the
 * same comparison of decoded base64 with the blob. The line and word views point into the caller's
 * text, which must outlive them.
 */
#include "ssh/server/UserKeyFile.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include "net/CBase64Coding.h"

namespace ssh {
namespace {

constexpr std::string_view kBegin = "---- BEGIN SSH2 PUBLIC KEY ----";
constexpr std::string_view kEnd = "---- END SSH2 PUBLIC KEY ----";

// Stripping "\r" lets files with CRLF line ends match the markers. A blank line returns early, as
// there is no last character to find.
std::string_view Trim(std::string_view line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  // The "<=" keeps the piece after the last line feed: "a\n" gives "a" and an empty line, and an
  // empty text gives one empty line.
  while (at <= text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(Trim(text.substr(at, end - at)));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

bool IsKeyType(std::string_view word) {
  return word.starts_with("ssh-") || word.starts_with("ecdsa-sha2-") || word.starts_with("sk-");
}

bool SameBlob(std::string_view base64, std::span<const uint8_t> blob) {
  std::string decoded;
  if (!CBase64Coding::Decode(base64, decoded)) return false;
  return decoded.size() == blob.size() &&
         std::equal(blob.begin(), blob.end(), decoded.begin(),
                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// A one-line key, options before the type allowed.
bool LineLists(std::string_view line, std::span<const uint8_t> blob) {
  const std::vector<std::string_view> words = Words(line);
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    // The first key type word decides, match or not. In "no-pty ssh-rsa AAAA me", word 1 is the
    // type and word 2 is decoded.
    if (IsKeyType(words[i])) return SameBlob(words[i + 1], blob);
  }
  return false;
}

}  // namespace

bool KeyFileLists(std::string_view text, std::span<const uint8_t> blob) {
  const std::vector<std::string_view> lines = Lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != kBegin) {
      if (!lines[i].empty() && lines[i][0] != '#' && LineLists(lines[i], blob)) return true;
      continue;
    }
    std::string body;
    bool continued = false;  // a header line ending with "\" goes on in the next line
    // Moves the outer index too, so the search goes on after the END line.
    for (++i; i < lines.size() && lines[i] != kEnd; ++i) {
      const std::string_view line = lines[i];
      // Base64 has no colon, so a colon marks a header line, which must stay out of the body.
      const bool header = continued || line.find(':') != std::string_view::npos;
      continued = header && line.ends_with('\\');
      if (!header) body += line;
    }
    // Reaching the end of the text means that END never came; such a block is not compared.
    if (i < lines.size() && SameBlob(body, blob)) return true;
  }
  return false;
}

bool ReadUserKeyFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // One byte more than allowed is requested, so a file of exactly the limit passes and a longer
  // one shows itself without being read whole. On that failure the text still holds the bytes
  // read.
  text.assign(kMaxUserKeyFile + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return text.size() <= kMaxUserKeyFile;
}

}  // namespace ssh
