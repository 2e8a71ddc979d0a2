#include "processor/GatewayReply.h"

#include <algorithm>

#include "core/TextRoutines.h"

namespace {

// The length a reply's first two bytes declare.
size_t DeclaredLength(std::string_view bytes) {
  return static_cast<size_t>(static_cast<unsigned char>(bytes[0])) * 256 + static_cast<unsigned char>(bytes[1]);
}

}  // namespace

std::string ElementText(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t start = text.find(open);
  if (start == std::string_view::npos) return "";
  const size_t end = text.find(close, start);
  if (end == std::string_view::npos) return "";
  const size_t from = start + open.size();
  return end < from ? "" : std::string(text.substr(from, end - from));
}

bool CGatewayReply::IsComplete(std::string_view received) {
  return received.size() > 1 && received.size() >= DeclaredLength(received);
}

size_t CGatewayReply::CompleteLength(std::string_view received) {
  return std::max<size_t>(DeclaredLength(received), 2);
}

void CGatewayReply::Reset() {
  StatusCode = 0;
  StatusMsg.clear();
  Payload.clear();
}

bool CGatewayReply::Parse(std::string_view bytes) {
  StatusMsg = "NO PAYLOAD";
  if (bytes.size() <= 2) return false;
  // The length bytes may read as anything, "<" included: they are left out.
  const std::string_view body = bytes.substr(2);
  Reset();
  Payload = ElementText(body, "Payload");
  const std::string code = ElementText(body, "StatusCode");
  if (!code.empty() && LeadingDecimal<int>(code) == 0 && !Payload.empty()) return true;
  StatusCode = LeadingDecimal<int>(code);
  StatusMsg = ElementText(body, "StatusMsg");
  return false;
}
