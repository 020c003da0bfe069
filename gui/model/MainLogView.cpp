/*
 * Keeps the log text bounded: each piece is counted before it is appended, and passing the limit
 * cuts the oldest characters.
 */
#include "gui/model/MainLogView.h"

namespace {

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t CodePoints(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// The byte offset after the first `count` code points of `text` (its size when it has fewer).
size_t OffsetOfCodePoint(std::string_view text, size_t count) {
  size_t offset = 0;
  // Steps over whole characters, so the cut never splits a UTF-8 sequence.
  while (offset < text.size() && count > 0) {
    ++offset;
    while (offset < text.size() && IsContinuationByte(text[offset])) ++offset;
    --count;
  }
  return offset;
}

}  // namespace

bool MainLogView::Count(std::string_view text) {
  added_ += CodePoints(text);
  if (added_ <= kTrimAbove) return false;
  // The count drops by the trimmed amount and not to 0: 30010 becomes 20010, so the next trim
  // comes after 9991 more characters.
  added_ -= kTrimChars;
  text_.erase(0, OffsetOfCodePoint(text_, kTrimChars));
  return true;
}

MainLogView::Change MainLogView::Append(std::string_view text) {
  Change change;
  change.trimmed = Count(text);
  text_.append(text);
  change.appended.assign(text);
  if (text.find('\n') == std::string_view::npos) {
    constexpr std::string_view kLineEnd = "\n";
    // Count runs first so that the line end is counted even when the text already caused a trim.
    change.trimmed = Count(kLineEnd) || change.trimmed;
    text_.append(kLineEnd);
    change.appended.append(kLineEnd);
  }
  return change;
}
