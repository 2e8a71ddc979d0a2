#include "processor/provisioning/ProvisioningMessage.h"

#include "core/TextRoutines.h"

namespace {

constexpr std::string_view kContentLength = "CONTENT-LENGTH:";
// The length's digits start after the colon and the one character behind it.
constexpr int kContentLengthValueAt = 16;
constexpr char kLowerHexDigits[] = "0123456789abcdef";

bool IsAlphanumeric(char c) { return IsDigitByte(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string FrameProvisioningMessage(std::string_view body) {
  std::string frame = FormatText("Content-Length: %d\r\n", static_cast<int>(body.size()));
  frame += "\r\n";
  frame += body;
  return frame;
}

bool IsContentLengthHeader(std::string_view line) {
  if (line.empty() || (line[0] != 'c' && line[0] != 'C')) return false;
  return line.size() >= kContentLength.size() && UpperCased(std::string(line.substr(0, kContentLength.size()))) ==
                                                     kContentLength;
}

int ContentLengthValue(std::string_view line) {
  return LeadingDecimal<int>(SafeMidToEnd(line, kContentLengthValueAt));
}

std::string FormEncode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (IsAlphanumeric(c)) {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kLowerHexDigits[byte >> 4];
      encoded += kLowerHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

// ---- CProvisioningMessageScan ----------------------------------------------------

void CProvisioningMessageScan::Reset() { *this = CProvisioningMessageScan(); }

void CProvisioningMessageScan::EndLine(size_t lineFeedAt, size_t textSize) {
  if (!line_.empty()) {
    if (IsContentLengthHeader(line_)) announced_ = ContentLengthValue(line_);
    line_.clear();
    return;
  }
  // An empty line: the end of a header block.
  const uint64_t bodyStart = lineFeedAt + 1;
  const uint64_t wholeAt = announced_ > 0 ? bodyStart + static_cast<uint64_t>(announced_) : 0;
  if (!firstBlockEnded_) {
    firstBlockEnded_ = true;
    firstBlockWholeAt_ = wholeAt;
  }
  if (announced_ == 0 || wholeAt == textSize) {
    complete_ = true;
  } else if (announced_ > 0 && wholeAt > textSize) {
    wholeAt_.insert(wholeAt);
  }
  // A negative length can never be met.
}

bool CProvisioningMessageScan::Scan(std::string_view text) {
  for (; walked_ < text.size() && !complete_; ++walked_) {
    const char c = text[walked_];
    if (c == '\r') continue;
    if (c == '\n') {
      EndLine(walked_, text.size());
    } else {
      line_ += c;
    }
  }
  // A block seen earlier may be whole now that more bytes came.
  if (!complete_ && wholeAt_.count(text.size()) != 0) complete_ = true;
  wholeAt_.erase(wholeAt_.begin(), wholeAt_.lower_bound(text.size()));
  return complete_;
}

bool CProvisioningMessageScan::BodyIsShort(size_t textSize) const {
  return !complete_ && firstBlockEnded_ && firstBlockWholeAt_ > textSize;
}

// ---- CProvisioningReply ------------------------------------------------------------

int CProvisioningReply::Split(std::string_view text, std::vector<std::string>& lines, std::string& body) {
  lines.clear();
  body.clear();
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.empty()) {
      body = std::string(text.substr(i + 1));
      return static_cast<int>(lines.size());
    }
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return static_cast<int>(lines.size());
}

bool CProvisioningReply::Parse(std::string_view text) {
  std::vector<std::string> lines;
  std::string body;
  if (Split(text, lines, body) < 1 || body.empty()) return false;
  status_ = kAccepted;
  body_ = std::move(body);
  return true;
}
