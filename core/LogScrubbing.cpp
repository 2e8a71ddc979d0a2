// The cutting rules the log writer applies to each line before it is written.

#include "core/LogWriter.h"

#include "core/ProtocolConstants.h"

namespace {

constexpr const char kEncryptedMarker[] = " Encrypted Msg ] ";
constexpr const char kAdminPair[] = "TranType=Administrative";

// Removes the first `open` and everything through the first `close` after it.
void RemoveFirstSpan(std::string& line, char open, char close) {
  size_t start = line.find(open);
  if (start == std::string::npos) return;
  size_t end = line.find(close, start + 1);
  if (end == std::string::npos) return;
  line.erase(start, end - start + 1);
}

}  // namespace

void ScrubLogLine(std::string& line) {
  size_t frame = line.find(std::string{ControlChar::kFS, '1'});
  if (frame == std::string::npos) frame = line.find(std::string{ControlChar::kFS, '2'});

  if (frame != std::string::npos) {
    // A lane frame runs up to the "sent to" or "received from" that names its
    // peer. The peer text is looked for from the frame on, so that a phrase
    // earlier in the line never carries the frame itself into the file.
    const char* phrase = nullptr;
    if (line.find("sent to") != std::string::npos) {
      phrase = "sent to";
    } else if (line.find("received from") != std::string::npos) {
      phrase = "received from";
    } else {
      return;
    }
    size_t tail = line.find(phrase, frame);
    std::string scrubbed = line.substr(0, frame);
    scrubbed += kEncryptedMarker;
    if (tail != std::string::npos) scrubbed.append(line, tail, std::string::npos);
    line = std::move(scrubbed);
    return;
  }

  RemoveFirstSpan(line, ControlChar::kDC1, ControlChar::kDC2);
  RemoveFirstSpan(line, ControlChar::kRS, ControlChar::kUS);
}

void StripAdminTranType(std::string& line) {
  constexpr size_t kPairLength = sizeof(kAdminPair) - 1;
  size_t at = line.find(kAdminPair);
  if (at == std::string::npos) return;
  // The pair and the one separator after it, when there is one.
  size_t count = kPairLength + 1;
  if (at + count > line.size()) count = line.size() - at;
  line.erase(at, count);
}
