// The protocol switcher's messages and log lines, in Persian as its users
// read them; the window and the console tool show the same texts.
#pragma once

namespace qir::box {

// Messages.
inline constexpr char kTextNoSerialPort[] = "پرت سریال جهت اتصال یافت نشد";
inline constexpr char kTextNoConnection[] = "ارتباط با درگاه مورد نظر بر قرار نشد";

// Log lines.
inline constexpr char kTextIdentified[] = "دستگاه کالر آی دی شناسایی شد";
inline constexpr char kTextProtocol1[] = "پروتکل فعال=1";
inline constexpr char kTextProtocol2[] = "پروتکل فعال=2";
inline constexpr char kTextProtocol3[] = "پروتکل فعال =3";
inline constexpr char kTextPortClosed[] = "پرت بسته شد";

// The log line for a recognised protocol 1, 2 or 3; empty otherwise.
constexpr const char* ProtocolLogLine(int protocol) {
  switch (protocol) {
    case 1: return kTextProtocol1;
    case 2: return kTextProtocol2;
    case 3: return kTextProtocol3;
    default: return "";
  }
}

}  // namespace qir::box
