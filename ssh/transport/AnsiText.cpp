/*
 * Converts between the program's UTF-8 and two other forms: raw bytes, mapped one to one onto
 * U+0000 to U+00FF, and narrow text in the locale's character set. DecodeUtf8 is the shared strict
 * decoder. The locale functions skip iconv when the locale is already UTF-8, and otherwise run
 * Convert, whose callback decides what happens to input that cannot be converted. AnsiToUtf8 gives
 * up at the first such place, while Utf8ToAnsi puts in "?" and goes on.
 */
#include "ssh/transport/AnsiText.h"

#include <cerrno>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

namespace ssh {
namespace {

bool LocaleIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// Length of the UTF-8 sequence that starts at text[i] and its code point; 0 when malformed.
size_t DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
  // `i` must lie inside the text, since the lead byte is read without a check. As an example, C3
  // A9 starts with cp = 3 and ends as (3 << 6) | 0x29 = 0xE9.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  size_t len = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by sequence length, this refuses overlong forms: C0 80 decodes to 0, below the 0x80
  // that two bytes must reach. Surrogates and values past U+10FFFF fail too.
  constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

class Iconv {
public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (Valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure as (iconv_t)-1, not as null.
  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

private:
  iconv_t cd_;
};

// Converts as much of `in` as possible; on an unconvertible input sequence calls `onBad`, which
// returns how many input bytes to skip (0 ends the conversion with failure).
template <typename OnBad>
bool Convert(const Iconv& cv, std::string_view in, std::string& out, OnBad onBad) {
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char chunk[256];
  while (srcLeft > 0) {
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    const size_t rc = iconv(cv.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(chunk, sizeof chunk - dstLeft);
    // E2BIG only means that `chunk` is full. iconv has already moved `src` and `srcLeft` past what
    // it converted, so the next round carries on from there.
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    const size_t skip = onBad(std::string_view(src, srcLeft), out);
    if (skip == 0 || skip > srcLeft) return false;
    src += skip;
    srcLeft -= skip;
  }
  return true;
}

}  // namespace

std::string BytesToText(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
      continue;
    }
    // Two bytes are enough for values up to 0xFF: 0xE9 becomes C3 A9.
    text.push_back(static_cast<char>(0xC0 | (b >> 6)));
    text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return text;
}

std::optional<SecureBytes> TextToBytes(std::string_view text) {
  // A character takes at least one byte of text, so this size is an upper bound; the return trims
  // it to the `n` bytes filled.
  SecureBytes bytes(text.size());
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, cp);
    if (len == 0 || cp > 0xFF) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(cp);
    i += len;
  }
  return SecureBytes(bytes.data(), n);
}

std::optional<std::string> AnsiToUtf8(std::string_view narrow) {
  if (LocaleIsUtf8()) {
    for (size_t i = 0; i < narrow.size();) {
      char32_t cp = 0;
      const size_t len = DecodeUtf8(narrow, i, cp);
      if (len == 0) return std::nullopt;
      i += len;
    }
    return std::string(narrow);
  }
  const Iconv cv("UTF-8", nl_langinfo(CODESET));
  if (!cv.Valid()) return std::nullopt;
  std::string out;
  // Returning 0 makes Convert fail, so one bad sequence refuses the whole text.
  if (!Convert(cv, narrow, out, [](std::string_view, std::string&) { return size_t{0}; })) {
    return std::nullopt;
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view text) {
  if (LocaleIsUtf8()) return std::string(text);
  std::string out;
  const Iconv cv(nl_langinfo(CODESET), "UTF-8");
  // Skips a whole well-formed character for one "?", but only a single byte of malformed input, so
  // decoding can pick up again at the next byte.
  const auto replace = [](std::string_view rest, std::string& o) {
    o.push_back('?');
    char32_t cp = 0;
    const size_t len = DecodeUtf8(rest, 0, cp);
    return len == 0 ? size_t{1} : len;
  };
  // Without a converter, ASCII is kept and the rest goes through `replace`.
  if (!cv.Valid()) {
    for (size_t i = 0; i < text.size();) {
      if (static_cast<uint8_t>(text[i]) < 0x80) {
        out.push_back(text[i++]);
        continue;
      }
      i += replace(text.substr(i), out);
    }
    return out;
  }
  static_cast<void>(Convert(cv, text, out, replace));
  return out;
}

}  // namespace ssh
