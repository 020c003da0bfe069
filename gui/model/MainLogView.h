#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The text of the main window's log view. Lines are added at the end; once more than
// kTrimAbove characters were added since the last trim, the first kTrimChars characters go.
// Characters are counted as code points of the UTF-8 text.
class MainLogView {
public:
  static constexpr size_t kTrimAbove = 30000;
  static constexpr size_t kTrimChars = 10000;

  // What an append did to the view: text added at the end, or a trim (show Text() anew).
  struct Change {
    bool trimmed = false;
    std::string appended;
  };

  // Adds `text` as it is, then a line end when `text` holds none.
  Change Append(std::string_view text);

  [[nodiscard]] const std::string& Text() const { return text_; }

private:
  // Counts `text`; trims the front and returns true when the count passes kTrimAbove.
  bool Count(std::string_view text);

  std::string text_;
  size_t added_ = 0;
};
