// Text between the core (narrow strings in the system's code page: UTF-8 on
// Linux, the ANSI code page on Windows) and Qt.
#pragma once

#include <QString>
#include <string>

#include "Windows1252.h"

namespace qir {

inline QString QStr(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The host's messages carry the box's and the update file's version texts,
// bytes that read as Windows-1252 on every system, as on the users' machines.
inline QString QStrWindows1252(const std::string& text) {
  return QString::fromStdU16String(DecodeWindows1252(text));
}

inline std::string StdStr(const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace qir
