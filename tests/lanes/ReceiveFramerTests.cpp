#include "lanes/ReceiveFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

// Frames as one text: "M:" + text for a message, "L:" + header for an
// over-long one, joined by " / ".
std::string Show(const std::vector<CReceiveFramer::CFrame>& frames) {
  std::string shown;
  for (const auto& frame : frames) {
    if (!shown.empty()) shown += " / ";
    shown += (frame.overLong ? "L:" : "M:") + Visible(frame.text);
  }
  return shown;
}

struct FramingCase {
  const char* name;
  std::string stream;
  std::string frames;  // as Show writes them
  bool partialLeft = false;
};

// With a maximum of 8 characters, so that over-long messages stay readable.
constexpr size_t kSmallMax = 8;

const std::vector<FramingCase>& Cases() {
  static const std::vector<FramingCase> cases = {
      {"one message", std::string("T1\x1C" "2\x02" "AB\x03"), "M:T1<1C>2<02>AB"},
      {"two messages in a row", "one\x03two\x03", "M:one / M:two"},
      {"an empty message", "\x03", "M:"},
      {"a message not yet ended", "abc", "", true},
      {"a complete message and a started one", "abc\x03" "de", "M:abc", true},
      {"a NUL ends the text; the rest up to the ETX is dropped", std::string("ab\0cd\x03" "ef\x03", 9),
       "M:ab / M:ef"},
      {"a NUL-started message is empty", std::string("\0xyz\x03", 5), "M:"},
      {"exactly the maximum", "12345678\x03", "M:12345678"},
      {"one over the maximum, no header", "123456789\x03" "ok\x03", "L: / M:ok"},
      {"over-long with its header kept",
       std::string("T9\x1C" "2001234567890123\x03" "next\x03"), "L:T9 / M:next"},
      {"over-long, its FS beyond the kept characters", "ABCDEFGHIJ\x1C" "2\x03", "L:"},
      {"the maximum then a NUL is not over-long", std::string("12345678\0zz\x03", 12), "M:12345678"},
      {"over-long and not yet ended", "123456789abc", "", true},
      {"over-long between two good ones", "a\x03" "0123456789\x03" "b\x03", "M:a / L: / M:b"},
  };
  return cases;
}

TEST(ReceiveFramerTest, FramesEveryStreamTheSameWhereverItIsSplit) {
  for (const FramingCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      CReceiveFramer framer(kSmallMax);
      std::vector<CReceiveFramer::CFrame> frames;
      framer.Feed(c.stream, frames);
      EXPECT_EQ(Show(frames), c.frames) << "whole";
      EXPECT_EQ(framer.HasPartialMessage(), c.partialLeft);
    }
    for (size_t cut = 0; cut <= c.stream.size(); ++cut) {
      CReceiveFramer framer(kSmallMax);
      std::vector<CReceiveFramer::CFrame> frames;
      framer.Feed(std::string_view(c.stream).substr(0, cut), frames);
      framer.Feed(std::string_view(c.stream).substr(cut), frames);
      EXPECT_EQ(Show(frames), c.frames) << "cut at " << cut;
    }
    CReceiveFramer framer(kSmallMax);
    std::vector<CReceiveFramer::CFrame> frames;
    for (char byte : c.stream) framer.Feed(std::string_view(&byte, 1), frames);
    EXPECT_EQ(Show(frames), c.frames) << "byte by byte";
  }
}

TEST(ReceiveFramerTest, RealMaximumTakesAWholeMessageAndAnswersALongerOneOnce) {
  CReceiveFramer framer;
  std::vector<CReceiveFramer::CFrame> frames;
  const std::string longest(CReceiveFramer::kMaxMessageLength, 'a');
  // Delivered in reads of 1023 bytes, as the session reads.
  const std::string stream = longest + '\x03' + "H\x1C" + std::string(100000, 'b') + '\x03' + "after\x03";
  for (size_t at = 0; at < stream.size(); at += 1023) framer.Feed(std::string_view(stream).substr(at, 1023), frames);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_FALSE(frames[0].overLong);
  EXPECT_EQ(frames[0].text, longest);
  EXPECT_TRUE(frames[1].overLong);
  EXPECT_EQ(frames[1].text, "H");
  EXPECT_FALSE(frames[2].overLong);
  EXPECT_EQ(frames[2].text, "after");
  EXPECT_FALSE(framer.HasPartialMessage());
}

}  // namespace
