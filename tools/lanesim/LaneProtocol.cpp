#include "lanesim/LaneProtocol.h"

#include <cstdlib>

#include "core/ProtocolConstants.h"

namespace lanesim {
namespace {

using namespace ControlChar;

// The text strictly between the first `open` at or after `from` and the
// first `close` after it; false when either is missing.
bool Between(const std::string& text, char open, char close, std::string& inside, size_t from = 0) {
  const size_t start = text.find(open, from);
  if (start == std::string::npos) return false;
  const size_t end = text.find(close, start + 1);
  if (end == std::string::npos) return false;
  inside = text.substr(start + 1, end - start - 1);
  return true;
}

std::string_view ControlName(char c) {
  switch (c) {
    case kFS: return "<FS>";
    case kSTX: return "<STX>";
    case kETX: return "<ETX>";
    case kDC1: return "<DC1>";
    case kDC2: return "<DC2>";
    case kRS: return "<RS>";
    case kUS: return "<US>";
    default: return {};
  }
}

bool SixDigits(const std::string& text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool ParseHostFrame(const std::string& text, CHostFrame& frame) {
  if (text.size() < 5 || text[0] != kFS || text.compare(2, 2, "00") != 0 || text[4] != kSTX) return false;
  frame.flag = text[1];
  frame.body = text.substr(5);
  return true;
}

void CFrameCollector::Feed(std::string_view bytes) {
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(bytes);
}

bool CFrameCollector::Next(std::string& frame) {
  const size_t end = buffer_.find(kETX, start_);
  if (end == std::string::npos) {
    // Keep the buffer from growing with frames already taken.
    buffer_.erase(0, start_);
    start_ = 0;
    return false;
  }
  frame = buffer_.substr(start_, end - start_);
  start_ = end + 1;
  return true;
}

bool ElementText(const std::string& document, std::string_view name, std::string& value) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const size_t start = document.find(open);
  if (start == std::string::npos) return false;
  const size_t end = document.find(close, start + open.size());
  if (end == std::string::npos) return false;
  value = document.substr(start + open.size(), end - start - open.size());
  return true;
}

bool ParseReplyDocument(const std::string& document, CReplyDocument& reply) {
  reply = CReplyDocument();
  std::string element;
  if (document.rfind("<?xml version=\"1.0\"?>\r\n<RStream>\r\n", 0) != 0 ||
      !ElementText(document, "CmdResponse", element) || !ElementText(element, "ResponseOrigin", reply.origin) ||
      !ElementText(element, "VyrXReturnCode", reply.returnCode) || !ElementText(element, "CmdStatus", reply.status)) {
    return false;
  }
  ElementText(element, "TextResponse", reply.text);
  ElementText(element, "UserTraceData", reply.trace);
  reply.code = SixDigits(reply.returnCode) ? std::atoi(reply.returnCode.c_str()) : -1;
  return true;
}

bool ParseGreeting(const std::string& textResponse, CGreeting& greeting) {
  greeting = CGreeting();
  if (textResponse.rfind(kGreetingText, 0) != 0) return false;
  std::string keyHex;
  std::string challengeHex;
  if (!Between(textResponse, kDC1, kDC2, keyHex, kGreetingText.size())) return false;
  const size_t keyEnd = textResponse.find(kDC2, kGreetingText.size());
  if (!Between(textResponse, kRS, kUS, challengeHex, keyEnd)) return false;
  if (!CLaneCrypto::FromHex(challengeHex, greeting.challenge) || greeting.challenge.empty()) return false;
  greeting.publicKeyText = kDC1 + keyHex + kDC2;
  return true;
}

std::string BuildLoginAnswer(const CLaneLoginAnswer& answer) {
  std::string text;
  text += kFS;
  text += answer.key == LoginKey::kB ? "M" : "2";
  text += kRS + answer.answerHex + kUS;
  if (answer.withBlock) text += kDC1 + answer.blockHex + kDC2;
  text += answer.password;
  text += kETX;
  return text;
}

bool ParseLoginVerified(const std::string& textResponse, std::string& blockHex) {
  blockHex.clear();
  if (textResponse.rfind(kLoginVerifiedText, 0) != 0) return false;
  const size_t rs = kLoginVerifiedText.size();
  if (textResponse.size() < rs + 2 || textResponse[rs] != kRS || textResponse.back() != kUS) return false;
  blockHex = textResponse.substr(rs + 1, textResponse.size() - rs - 2);
  return blockHex.find(kUS) == std::string::npos;
}

std::string BuildRequestMessage(const std::string& header, char mode, const std::string& keyBlobHex,
                                const std::string& payloadHex) {
  std::string text;
  text.reserve(header.size() + keyBlobHex.size() + payloadHex.size() + 8);
  text += header;
  text += kFS;
  text += mode;
  text += "00";
  text += kSTX;
  text += kDC1 + keyBlobHex + kDC2;
  text += payloadHex;
  text += kETX;
  return text;
}

std::string BuildAbortNotice(const std::string& header) {
  return header + kFS + "A00" + kSTX + kETX;
}

std::string WithFieldSeparators(std::string text) {
  for (char& c : text) {
    if (c == '|') c = kFS;
  }
  return text;
}

std::string Readable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      shown += '\n';
      ++i;
      continue;
    }
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      shown += static_cast<char>(c);
      continue;
    }
    const std::string_view name = ControlName(static_cast<char>(c));
    shown += name.empty() ? std::string{'<', kDigits[c >> 4], kDigits[c & 0x0F], '>'} : std::string(name);
  }
  return shown;
}

}  // namespace lanesim
