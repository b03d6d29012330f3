// The box's text command language: the command texts, the speed that goes
// with each output protocol, and the two ways the programs recognise the
// box's answers (the switcher's filtered reply buffer and the terminal's
// log). Pure functions; the box simulator uses the same texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qir::box {

inline constexpr char kIdentify[] = "@";
inline constexpr char kProtocolQuery[] = "#P?@";
inline constexpr char kProtocol1[] = "#P1@";
inline constexpr char kProtocol2[] = "#P2@";
inline constexpr char kProtocol3[] = "#P3@";
inline constexpr char kProtocol5[] = "#P5@";
inline constexpr char kProtocolAuto[] = "#PA@";
inline constexpr char kModelQuery[] = "#L?@";

// Parts of the answers that are relied on.
inline constexpr char kProtocolAnswerPrefix[] = "Protocol:";
inline constexpr char kLineWord[] = "LINE";
// The number the terminal's test recordings carry.
inline constexpr char kTestNumber[] = "1234567890";

// Output protocols. Automatic selection has no digit of its own; it is
// written "A" in its command.
inline constexpr int kProtocolAutomatic = 0;
inline constexpr int kMaxLines = 8;

inline constexpr uint32_t kSlowSpeed = 1200;
inline constexpr uint32_t kFastSpeed = 115200;

// True for 1, 2, 3, 5 and automatic.
bool IsProtocol(int protocol);
// The line rate of a box using `protocol`: 1200 for protocol 1, 115200
// otherwise. Protocol 5 and automatic selection run at 115200 as well: the
// box's fast speed is its default, and the terminal's default rate reaches
// it there. 0 for a value that is no protocol.
uint32_t SpeedOfProtocol(int protocol);
// "#P1@" .. "#PA@"; empty for a value that is no protocol.
std::string SetProtocolCommand(int protocol);
// The digit or letter that stands for `protocol` in commands and answers
// ('1', '5', 'A'); 0 for a value that is no protocol.
char ProtocolChar(int protocol);
// Inverse of ProtocolChar; -1 for any other character.
int ProtocolFromChar(char c);

// The switcher's receive filter: keeps A-Z, a-z, 0-9 and # . : = ? @.
bool KeptByFilter(uint8_t byte);
// The kept bytes of a batch, in order.
std::string FilterReceived(std::string_view bytes);

// What one batch made the switcher recognise; at most one per batch, since
// every hit empties the buffer.
enum class ReplyEvent { None, Identified, Protocol1, Protocol2, Protocol3 };

// The buffer tests, in their order, each on the buffer as the one before
// left it; a hit empties the buffer. The first `tested` characters are known
// to hold no match (an earlier test left them), so only a match that ends
// after them is looked for: the result is the whole-buffer search's, at a
// cost that does not grow with the buffer.
ReplyEvent TestReplyBuffer(std::string& buffer, std::string_view marker, size_t tested = 0);
// Filter a received batch into the buffer, then test it. `buffer` must be as
// the previous call left it, or emptied since: then only what the new
// characters can complete is searched.
ReplyEvent ReceiveBatch(std::string& buffer, std::string_view bytes, std::string_view marker);
// 1, 2 or 3 for the protocol events, 0 otherwise.
int ProtocolOfEvent(ReplyEvent event);

// The terminal's model recognition: the digit right before the first
// "LINE" at or after the first "#L?@". 1 to 9; 0 when not determined.
int ModelLineCount(std::string_view log);

// "L3C1234567890@" for line 3 and that number.
std::string CallerReport(int line, std::string_view number);
// Whether the log holds line `line`'s report of `number`, anywhere.
bool HasCallerReport(std::string_view log, int line, std::string_view number = kTestNumber);

}  // namespace qir::box
