#include "core/TextLines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(TextLinesTest, CutsAtEachLineFeedAndTellsWhetherTheLastLineEnded) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    bool lastEnded;
  };
  const Case cases[] = {
      {"", {}, true},
      {"\n", {""}, true},
      {"a", {"a"}, false},
      {"a\n", {"a"}, true},
      {"a\nb", {"a", "b"}, false},
      {"a\n\nb\n", {"a", "", "b"}, true},
      {"a\r\nb\r", {"a\r", "b\r"}, false},  // a carriage return stays in its line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CTextLines walker(c.text);
    std::vector<std::string> walked;
    std::vector<bool> ended;
    std::string_view line;
    while (walker.Next(line)) {
      walked.emplace_back(line);
      ended.push_back(walker.Ended());
    }
    EXPECT_EQ(walked, c.lines);
    // Only the last line may lack its line feed.
    std::vector<bool> expectedEnded(c.lines.size(), true);
    if (!expectedEnded.empty()) expectedEnded.back() = c.lastEnded;
    EXPECT_EQ(ended, expectedEnded);

    bool lastEnded = !c.lastEnded;
    const std::vector<std::string_view> split = SplitTextLines(c.text, lastEnded);
    EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), c.lines);
    EXPECT_EQ(lastEnded, c.lastEnded);
  }
}

TEST(TextLinesTest, LinesBetweenIsTheTextOfThoseLinesWithTheirLineFeeds) {
  const std::string text = "Open 1\nA=1\n\nCheck=X\ntail";
  bool lastEnded = true;
  const std::vector<std::string_view> lines = SplitTextLines(text, lastEnded);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(LinesBetween(lines, 0, 3), "Open 1\nA=1\n\n");
  EXPECT_EQ(LinesBetween(lines, 2, 3), "\n");  // an empty line keeps its place
  EXPECT_EQ(LinesBetween(lines, 1, 1), "");
  EXPECT_EQ(LinesBetween(lines, 3, 4), "Check=X\n");
}

}  // namespace
