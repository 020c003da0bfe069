#pragma once

#include <QLineEdit>
#include <string>

// A password box: one U+25CF per character is shown, the text itself is never copied, cut or
// dragged out; text can be typed, pasted or dropped in.
class CSecureEdit : public QLineEdit {
public:
  static constexpr char16_t kMask = u'\u25CF';

  explicit CSecureEdit(QWidget* parent = nullptr);

  // Shows a stored password with the caret at `caret`.
  void SetRealText(const std::string& text, int caret = 0);
  [[nodiscard]] std::string GetRealText() const;
};
