#include "BoxCommands.h"

namespace qir::box {

bool IsProtocol(int protocol) { return ProtocolChar(protocol) != 0; }

uint32_t SpeedOfProtocol(int protocol) {
  if (!IsProtocol(protocol)) return 0;
  return protocol == 1 ? kSlowSpeed : kFastSpeed;
}

char ProtocolChar(int protocol) {
  switch (protocol) {
    case 1: return '1';
    case 2: return '2';
    case 3: return '3';
    case 5: return '5';
    case kProtocolAutomatic: return 'A';
    default: return 0;
  }
}

int ProtocolFromChar(char c) {
  switch (c) {
    case '1': return 1;
    case '2': return 2;
    case '3': return 3;
    case '5': return 5;
    case 'A': return kProtocolAutomatic;
    default: return -1;
  }
}

std::string SetProtocolCommand(int protocol) {
  char c = ProtocolChar(protocol);
  if (c == 0) return {};
  return std::string("#P") + c + "@";
}

bool KeptByFilter(uint8_t b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '#':
    case '.':
    case ':':
    case '=':
    case '?':
    case '@': return true;
    default: return false;
  }
}

std::string FilterReceived(std::string_view bytes) {
  std::string kept;
  kept.reserve(bytes.size());
  for (char c : bytes)
    if (KeptByFilter(static_cast<uint8_t>(c))) kept.push_back(c);
  return kept;
}

namespace {

// Where a match of `text` ending after the first `tested` characters can start.
size_t SearchFrom(size_t tested, size_t textSize) {
  return tested >= textSize ? tested - (textSize - 1) : 0;
}

}  // namespace

ReplyEvent TestReplyBuffer(std::string& buffer, std::string_view marker, size_t tested) {
  struct Test {
    std::string_view text;
    ReplyEvent event;
  };
  // An empty marker would match every buffer; the settings never give one.
  const Test tests[] = {{marker, ReplyEvent::Identified},
                        {"Protocol:1", ReplyEvent::Protocol1},
                        {"Protocol:2", ReplyEvent::Protocol2},
                        {"Protocol:3", ReplyEvent::Protocol3}};
  ReplyEvent hit = ReplyEvent::None;
  for (const Test& t : tests) {
    if (t.text.empty()) continue;
    if (buffer.find(t.text, SearchFrom(tested, t.text.size())) != std::string::npos) {
      buffer.clear();
      tested = 0;
      hit = t.event;
    }
  }
  return hit;
}

ReplyEvent ReceiveBatch(std::string& buffer, std::string_view bytes, std::string_view marker) {
  const size_t tested = buffer.size();
  buffer += FilterReceived(bytes);
  if (buffer.size() == tested) return ReplyEvent::None;
  return TestReplyBuffer(buffer, marker, tested);
}

int ProtocolOfEvent(ReplyEvent event) {
  switch (event) {
    case ReplyEvent::Protocol1: return 1;
    case ReplyEvent::Protocol2: return 2;
    case ReplyEvent::Protocol3: return 3;
    default: return 0;
  }
}

int ModelLineCount(std::string_view log) {
  size_t query = log.find(kModelQuery);
  if (query == std::string_view::npos) return 0;
  size_t word = log.find(kLineWord, query);
  if (word == std::string_view::npos || word == 0) return 0;
  char digit = log[word - 1];
  if (digit < '1' || digit > '9') return 0;
  return digit - '0';
}

std::string CallerReport(int line, std::string_view number) {
  std::string report = "L";
  report += static_cast<char>('0' + line);
  report += 'C';
  report += number;
  report += '@';
  return report;
}

bool HasCallerReport(std::string_view log, int line, std::string_view number) {
  return log.find(CallerReport(line, number)) != std::string_view::npos;
}

}  // namespace qir::box
