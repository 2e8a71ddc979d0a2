#include "lanes/ReceiveFramer.h"

#include "core/ProtocolConstants.h"

CReceiveFramer::CReceiveFramer(size_t maxMessageLength) : maxMessageLength_(maxMessageLength) {}

void CReceiveFramer::Feed(std::string_view bytes, std::vector<CFrame>& frames) {
  while (!bytes.empty()) {
    const size_t etx = bytes.find(ControlChar::kETX);
    std::string_view piece = bytes.substr(0, etx);
    if (dropping_ == Dropping::kNothing) {
      const size_t nul = piece.find('\0');
      std::string_view text = piece.substr(0, nul);
      const size_t room = maxMessageLength_ - buffer_.size();
      if (text.size() > room) {
        // Keep the header for the answer, then let go of the text.
        buffer_.append(text.substr(0, room));
        overLongHeader_ = buffer_.substr(0, buffer_.find(ControlChar::kFS));
        if (overLongHeader_.size() == buffer_.size()) overLongHeader_.clear();
        buffer_.clear();
        buffer_.shrink_to_fit();
        dropping_ = Dropping::kOverLong;
      } else {
        buffer_.append(text);
        if (nul != std::string_view::npos) dropping_ = Dropping::kAfterNul;
      }
    }
    if (etx == std::string_view::npos) return;
    EndMessage(frames);
    bytes.remove_prefix(etx + 1);
  }
}

void CReceiveFramer::EndMessage(std::vector<CFrame>& frames) {
  CFrame frame;
  if (dropping_ == Dropping::kOverLong) {
    frame.overLong = true;
    frame.text = std::move(overLongHeader_);
  } else {
    frame.text = std::move(buffer_);
  }
  frames.push_back(std::move(frame));
  buffer_.clear();
  overLongHeader_.clear();
  dropping_ = Dropping::kNothing;
}
