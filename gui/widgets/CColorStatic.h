#pragma once

#include <QColor>
#include <QLabel>
#include <cstdint>

// A static text with its own background and text colours.
class CColorStatic : public QLabel {
public:
  explicit CColorStatic(QWidget* parent = nullptr);

  // Colours in the 0x00BBGGRR order the dialogs give them.
  [[nodiscard]] static QColor FromColorRef(uint32_t bgr);

  void SetBackgroundColor(const QColor& color);
  void SetTextColor(const QColor& color);
  [[nodiscard]] QColor BackgroundColor() const { return background_; }
  [[nodiscard]] QColor TextColor() const { return text_; }

protected:
  // Paints with these colours.
  void ShowColors(const QColor& background, const QColor& text);

private:
  QColor background_;
  QColor text_{Qt::black};
};
