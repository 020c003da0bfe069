/*
 * Passes the path on as a file URL, which openUrl() needs; false means failure.
 */
#include "gui/widgets/DesktopTextViewer.h"

#include <QDesktopServices>
#include <QUrl>

#include "gui/widgets/QtText.h"

bool DesktopTextViewer::OpenFile(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(path)));
}
