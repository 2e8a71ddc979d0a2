#include "dial/ModemReplies.h"

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

size_t TakeLineBytes(std::string_view bytes, std::string& line, bool& ended) {
  ended = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n') {
      if (line.empty()) continue;
      ended = true;
      return i + 1;
    }
    if (c != '\r') line += c;
  }
  return bytes.size();
}

size_t TakePromptBytes(std::string_view bytes, std::string& text, bool& ended) {
  ended = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == ' ' && !text.empty() && text.back() == '?') {
      ended = true;
      return i + 1;
    }
    text += bytes[i];
  }
  return bytes.size();
}

std::string SevenBitText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) text += static_cast<char>(c & 0x7F);
  return text;
}

bool HoldsOkReply(std::string_view reply) { return Contains(reply, "OK") || Contains(reply, "0\r"); }

bool HoldsAtOkReply(std::string_view reply) { return Contains(reply, "\r\nOK\r\n") || Contains(reply, "0\r"); }

bool AsksForAtRetry(std::string_view reply) {
  return Contains(reply, "PARITY ERROR") || Contains(reply, "COMMAND ERROR") || Contains(reply, "124\r") ||
         Contains(reply, "125\r");
}
