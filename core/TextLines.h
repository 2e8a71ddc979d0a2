#pragma once
// The one way the host reads its own text files line by line (the reversal
// ledger and the two files it replaced, the kept fields of an entry, the
// lanes file): a line ends at '\n', which belongs to no line, and the text's
// last line may lack it (a write cut short), which the reader is told. A '\r'
// stays part of its line. A text that ends with '\n' has no empty line after
// it; an empty text has no lines.
//
// Threads: a CTextLines belongs to one thread. The text must outlive the
// walker and the lines, which are views into it.

#include <cstddef>
#include <string_view>
#include <vector>

class CTextLines {
 public:
  explicit CTextLines(std::string_view text) : text_(text) {}

  // The next line, without its '\n', into `line`; false once the text is
  // used up.
  bool Next(std::string_view& line);
  // Whether the line Next gave last ended with '\n' (only the text's last
  // line may not).
  bool Ended() const { return ended_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool ended_ = true;
};

// Every line of `text` as CTextLines gives them, for a reader that looks
// ahead; `lastEnded` tells whether the last one ended with '\n' (true for an
// empty text).
std::vector<std::string_view> SplitTextLines(std::string_view text, bool& lastEnded);

// The lines `first` up to, not including, `end` of `lines` (as SplitTextLines
// gave them; end < lines.size()) with their line ends: a view into the text.
std::string_view LinesBetween(const std::vector<std::string_view>& lines, size_t first, size_t end);
