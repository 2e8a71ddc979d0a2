#include "core/TextLines.h"

bool CTextLines::Next(std::string_view& line) {
  if (at_ >= text_.size()) return false;
  const size_t end = text_.find('\n', at_);
  ended_ = end != std::string_view::npos;
  const size_t stop = ended_ ? end : text_.size();
  line = text_.substr(at_, stop - at_);
  at_ = ended_ ? end + 1 : text_.size();
  return true;
}

std::vector<std::string_view> SplitTextLines(std::string_view text, bool& lastEnded) {
  std::vector<std::string_view> lines;
  CTextLines walker(text);
  std::string_view line;
  while (walker.Next(line)) lines.push_back(line);
  lastEnded = walker.Ended();
  return lines;
}

std::string_view LinesBetween(const std::vector<std::string_view>& lines, size_t first, size_t end) {
  return std::string_view(lines[first].data(), static_cast<size_t>(lines[end].data() - lines[first].data()));
}
