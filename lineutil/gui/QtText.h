// Text between the core (UTF-8 on every system, paths included) and Qt.
#pragma once

#include <QString>
#include <string>

#include "Windows1252.h"

namespace qir {

inline QString QStr(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The host's messages carry the box's and the update file's version texts,
// bytes that read as Windows-1252 on every system, as on the users' machines.
inline QString QStrWindows1252(const std::string& text) {
  return QString::fromStdU16String(DecodeWindows1252(text));
}

inline std::string StdStr(const QString& text) { return text.toStdString(); }

}  // namespace qir
