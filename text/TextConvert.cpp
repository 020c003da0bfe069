/*
 * Carries text between UTF-8 and the narrow charset a mode number selects, for the most part
 * through iconv. A conversion turns the mode into a charset name, runs Decode or Encode with it,
 * and in the two fallback modes may run a second pass with the other charset. A UTF-8 narrow side
 * skips iconv: the text is checked and copied. The bounded forms cut the finished result, and the
 * Latin-1 pair works on the bits directly. The state kept between calls is a per-thread copy of
 * the system charset.
 */
#include "text/TextConvert.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

struct CodePageName {
  int codePage;
  const char* name;
};

// Code pages whose iconv name is not "CP" and the number.
constexpr CodePageName kCodePageNames[] = {
    {20127, "ANSI_X3.4-1968"}, {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},     {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},     {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},     {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"},    {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},         {20932, "EUC-JP"},      {51949, "EUC-KR"},
    {54936, "GB18030"},        {10000, "MACINTOSH"},   {65000, "UTF-7"},
    {65001, "UTF-8"},
};

std::string CodePageToCharset(int codePage) {
  for (const auto& entry : kCodePageNames) {
    if (entry.codePage == codePage) return entry.name;
  }
  // 1252 is not in the table and gives "CP1252". The number is not checked here; a name iconv does
  // not know fails later, in iconv_open.
  return "CP" + std::to_string(codePage);
}

std::string CharsetForMode(int mode) {
  if (mode == kCharsetUtf8 || mode == kCharsetUtf8ThenSystem) return "UTF-8";
  // Values below 11 that are not UTF-8 modes, 0 and negative ones included, end at the system code
  // page.
  if (mode >= 11) return CodePageToCharset(mode);
  return SystemCodePage();
}

// Ignores case, "-" and "_", so "UTF-8", "utf8" and "UTF_8" all match.
bool IsUtf8Charset(std::string_view charset) {
  std::string lower;
  for (const char c : charset) {
    if (c != '-' && c != '_') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return lower == "utf8";
}

bool UsesFallback(int mode) {
  return mode == kCharsetUtf8ThenSystem || mode == kCharsetSystemThenUtf8;
}

// Meaningful only when UsesFallback(mode) holds; any other mode would get UTF-8 here.
int FallbackMode(int mode) {
  return mode == kCharsetUtf8ThenSystem ? kCharsetSystem : kCharsetUtf8;
}

// Length of the UTF-8 sequence that starts with `lead`; 1 for a byte that cannot start one.
size_t SequenceLength(unsigned char lead) {
  // F5 and above fail this test and get 1 from the next line. C0 and C1 could only start overlong
  // forms, so they count as 1 like the continuation bytes.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// Owns one iconv descriptor. Copying is deleted because two owners would close it twice. Check
// valid() before calling Convert.
class IconvHandle {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : cd_(::iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (valid()) ::iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  // iconv_open reports failure as -1, not as a null pointer.
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much of `in` as it can, appending to `out`. Returns 0 or the errno that stopped it
  // (EILSEQ, EINVAL); `in` is left at the byte that stopped it. A null `in` flushes the state.
  int Convert(std::string_view* in, std::string& out) {
    char* src = in ? const_cast<char*>(in->data()) : nullptr;
    size_t srcLeft = in ? in->size() : 0;
    for (;;) {
      char chunk[1024];
      char* dst = chunk;
      size_t dstLeft = sizeof chunk;
      const size_t rc = ::iconv(cd_, in ? &src : nullptr, in ? &srcLeft : nullptr, &dst, &dstLeft);
      // errno must be read before the append below, which may allocate and change it. A positive
      // result counts inexact conversions and is taken as success.
      const int err = rc == static_cast<size_t>(-1) ? errno : 0;
      out.append(chunk, static_cast<size_t>(dst - chunk));
      if (in) *in = std::string_view(src, srcLeft);
      // The chunk is full but src has moved on, so the next round continues where this one
      // stopped.
      if (err == E2BIG) continue;
      return err;
    }
  }

 private:
  iconv_t cd_;
};

// Narrow text in `charset` to UTF-8; nullopt when a byte sequence is invalid there.
std::optional<std::string> Decode(std::string_view narrow, const std::string& charset) {
  if (IsUtf8Charset(charset)) {
    if (!IsValidUtf8(narrow)) return std::nullopt;
    return std::string(narrow);
  }
  IconvHandle cd("UTF-8", charset);
  if (!cd.valid()) return std::nullopt;
  std::string out;
  // A sequence cut off at the end of the input stops iconv too, so the whole text is refused
  // rather than shortened.
  if (cd.Convert(&narrow, out) != 0) return std::nullopt;
  return out;
}

// UTF-8 to `charset`; what the charset cannot take becomes "?".
std::optional<std::string> Encode(std::string_view text, const std::string& charset) {
  if (IsUtf8Charset(charset)) {
    if (!IsValidUtf8(text)) return std::nullopt;
    return std::string(text);
  }
  IconvHandle cd(charset, "UTF-8");
  if (!cd.valid()) return std::nullopt;
  std::string out;
  // Each round converts up to the character that cannot be mapped, then replaces it. "a€b" to
  // ISO-8859-1 writes "a", skips the three bytes of the euro sign, writes "?", and goes on with
  // "b": "a?b".
  while (cd.Convert(&text, out) != 0 && !text.empty()) {
    // The minimum covers a sequence cut off at the end, since remove_prefix must not go past the
    // text.
    const size_t skip = std::min(SequenceLength(static_cast<unsigned char>(text[0])), text.size());
    text.remove_prefix(skip);
    std::string_view mark = "?";
    // The mark goes through the same descriptor, so a charset with shift states such as
    // ISO-2022-JP first switches back to ASCII.
    if (cd.Convert(&mark, out) != 0) return std::nullopt;
  }
  // Writes the closing shift sequence of a stateful charset; without it the text could end in a
  // shifted state.
  if (cd.Convert(nullptr, out) != 0) return std::nullopt;
  return out;
}

// Keeps at most `maxChars` characters of UTF-8 text.
void CutToChars(std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached only at the first byte of a character, so the cut falls between characters. With
    // maxChars 2, "aéb" is cut at byte 3, where "b" starts.
    if (chars++ == maxChars) {
      text.resize(i);
      return;
    }
  }
}

}  // namespace

std::string SystemCodePage() {
  // Loading a locale is slow; each thread keeps the answer for the environment it last saw.
  struct Cached {
    std::string environment;
    std::string charset;
  };
  thread_local Cached cached;
  std::string environment;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    environment += value ? value : "";
    // The separator keeps the values apart, so a value moving from one variable to another changes
    // the key.
    environment += '\0';
  }
  // An empty charset means that this thread has no answer yet.
  if (!cached.charset.empty() && cached.environment == environment) return cached.charset;
  // Reads the environment without changing the locale the process has set.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  std::string charset;
  if (loc == static_cast<locale_t>(nullptr)) {
    // The environment names a locale that cannot be loaded, so the current locale of the thread
    // answers.
    charset = ::nl_langinfo(CODESET);
  } else {
    // Copied into a string before freelocale, because the returned pointer may not outlive the
    // locale.
    charset = ::nl_langinfo_l(CODESET, loc);
    ::freelocale(loc);
  }
  cached = Cached{std::move(environment), charset};
  return charset;
}

std::optional<std::string> ConvertToUtf8(std::string_view narrow, int mode) {
  auto result = Decode(narrow, CharsetForMode(mode));
  // The second pass depends on a "?" in the input, not on a failure: a failed first pass is
  // returned as it is.
  if (!result || !UsesFallback(mode) || narrow.find('?') == std::string_view::npos) return result;
  return Decode(narrow, CharsetForMode(FallbackMode(mode)));
}

std::optional<std::string> ConvertToNarrow(std::string_view text, int mode) {
  auto result = Encode(text, CharsetForMode(mode));
  // In mode 4 on an ISO-8859-1 system, "€" first becomes "?", and the second pass then returns its
  // UTF-8 bytes.
  if (!result || !UsesFallback(mode) || result->find('?') == std::string::npos) return result;
  return Encode(text, CharsetForMode(FallbackMode(mode)));
}

bool ConvertToNarrowBuf(std::string_view text, std::string& out, size_t bufferBytes, int mode) {
  auto result = ConvertToNarrow(text, mode);
  // Cleared only after the conversion, so `text` may be a view of `out`.
  out.clear();
  if (!result) return false;
  out = std::move(*result);
  // One byte of the size is set aside: 8 keeps up to 7 bytes, and 0 or 1 leaves an empty text.
  if (out.size() >= bufferBytes) out.resize(bufferBytes > 0 ? bufferBytes - 1 : 0);
  return true;
}

bool ConvertToUtf8Buf(std::string_view narrow, std::string& out, size_t bufferChars, int mode) {
  auto result = ConvertToUtf8(narrow, mode);
  out.clear();
  if (!result) return false;
  out = std::move(*result);
  // The limit counts characters, so the result may hold more bytes than bufferChars.
  CutToChars(out, bufferChars > 0 ? bufferChars - 1 : 0);
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const size_t len = SequenceLength(lead);
    // ASCII is already handled, so length 1 means a byte that cannot lead. The size check makes
    // the reads below stay inside the text.
    if (len == 1 || i + len > text.size()) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // E0 9F BF would spell U+07FF, which fits in two bytes; ED A0 80 would be the surrogate
    // U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (second < low || second > high) return false;
    for (size_t k = 2; k < len; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

size_t Utf8Length(std::string_view text) {
  size_t chars = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
      continue;
    }
    // The top two bits go into the lead byte and the low six into the second: E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (b >> 6));
    out += static_cast<char>(0x80 | (b & 0x3F));
  }
  return out;
}

bool Utf8ToLatin1(std::string_view text, std::string& out) {
  // `out` is emptied before `text` is read, so `text` must not be a view of it.
  out.clear();
  if (!IsValidUtf8(text)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    // Valid UTF-8 below U+0100 has the lead byte C2 or C3.
    if (b != 0xC2 && b != 0xC3) {
      out.clear();
      return false;
    }
    // Reverses the split: C3 A9 gives C0 | 29 = E9. The validity check above guarantees that the
    // byte after the lead exists.
    out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
  }
  return true;
}
