/*
 * Keeps a label's two colours and paints them through its palette. The setters store a colour and
 * show it, while ShowColors() stores nothing, so a subclass can show other colours for a while.
 */
#include "gui/widgets/CColorStatic.h"

#include <QPalette>

CColorStatic::CColorStatic(QWidget* parent) : QLabel(parent) {
  background_ = palette().color(QPalette::Button);
  // Without this a plain label leaves its background unfilled and the Window colour would not
  // show.
  setAutoFillBackground(true);
  ShowColors(background_, text_);
}

QColor CColorStatic::FromColorRef(uint32_t bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

void CColorStatic::SetBackgroundColor(const QColor& color) {
  background_ = color;
  ShowColors(background_, text_);
}

void CColorStatic::SetTextColor(const QColor& color) {
  text_ = color;
  ShowColors(background_, text_);
}

void CColorStatic::ShowColors(const QColor& background, const QColor& text) {
  QPalette colors = palette();
  colors.setColor(QPalette::Window, background);
  colors.setColor(QPalette::WindowText, text);
  setPalette(colors);
  repaint();
}
