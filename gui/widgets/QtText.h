#pragma once

#include <QString>
#include <string>
#include <string_view>

// Texts cross between the models (UTF-8 std::string) and Qt here only.
inline QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string FromQ(const QString& text) {
  return text.toUtf8().toStdString();
}
