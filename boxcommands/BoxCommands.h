// The box's text command language.
#pragma once

namespace qir::box {

inline constexpr char kIdentify[] = "@";
inline constexpr char kProtocolQuery[] = "#P?@";
inline constexpr char kModelQuery[] = "#L?@";

}  // namespace qir::box
