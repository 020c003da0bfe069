#pragma once

#include <QColor>
#include <QUrl>
#include <functional>

#include "gui/widgets/CColorStatic.h"

// A static text that opens its web address when clicked, in hover colours while the mouse is
// over it. Only http and https addresses are opened.
class CCHyperLink : public CColorStatic {
public:
  // Opens an address; the default hands it to the desktop (QDesktopServices).
  using Opener = std::function<bool(const QUrl&)>;

  explicit CCHyperLink(QWidget* parent = nullptr);

  void SetUrl(const QString& url);
  [[nodiscard]] QString Url() const { return url_; }
  void SetHoverBackgroundColor(const QColor& color);
  void SetHoverTextColor(const QColor& color);
  void SetOpener(Opener opener) { opener_ = std::move(opener); }
  // The colours the dialogs give their links: the button face behind, dark blue text, dark green
  // under the mouse.
  void SetLinkColors();

protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

private:
  void ShowHover(bool hovered);

  QString url_;
  QColor hoverBackground_;
  QColor hoverText_;
  Opener opener_;
};
