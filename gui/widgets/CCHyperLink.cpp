/*
 * Shows a web address as a coloured label and opens it on a left click. The normal colours are
 * kept by the base class and the hover pair here. ShowHover() paints one pair or the other without
 * changing what is stored, so the normal colours return when the mouse leaves.
 */
#include "gui/widgets/CCHyperLink.h"

#include <QDesktopServices>
#include <QMouseEvent>

CCHyperLink::CCHyperLink(QWidget* parent)
    : CColorStatic(parent),
      hoverBackground_(BackgroundColor()),
      hoverText_(TextColor()),
      opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  setCursor(Qt::PointingHandCursor);
}

void CCHyperLink::SetUrl(const QString& url) {
  url_ = url;
  setText(url);
}

void CCHyperLink::SetLinkColors() {
  const QColor face = palette().color(QPalette::Button);
  SetBackgroundColor(face);
  // The blue byte comes first in these values: 0x7F0000 becomes RGB (0, 0, 127).
  SetTextColor(FromColorRef(0x7F0000));
  SetHoverBackgroundColor(face);
  SetHoverTextColor(FromColorRef(0x007F00));
}

void CCHyperLink::SetHoverBackgroundColor(const QColor& color) {
  hoverBackground_ = color;
  ShowHover(false);
}

void CCHyperLink::SetHoverTextColor(const QColor& color) {
  hoverText_ = color;
  ShowHover(false);
}

void CCHyperLink::ShowHover(bool hovered) {
  if (hovered) {
    ShowColors(hoverBackground_, hoverText_);
  } else {
    ShowColors(BackgroundColor(), TextColor());
  }
}

void CCHyperLink::enterEvent(QEnterEvent* event) {
  ShowHover(true);
  CColorStatic::enterEvent(event);
}

void CCHyperLink::leaveEvent(QEvent* event) {
  ShowHover(false);
  CColorStatic::leaveEvent(event);
}

void CCHyperLink::mousePressEvent(QMouseEvent* event) {
  CColorStatic::mousePressEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // The address is checked at the click, as SetUrl() takes any text. StrictMode rejects malformed
  // text instead of repairing it.
  const QUrl url(url_, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
    (void)opener_(url);
  }
}
