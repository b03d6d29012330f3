// Text between the core (narrow strings in the system's code page: UTF-8 on
// Linux, the ANSI code page on Windows) and Qt.
#pragma once

#include <QString>
#include <string>

namespace qir {

inline QString QStr(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string StdStr(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace qir
