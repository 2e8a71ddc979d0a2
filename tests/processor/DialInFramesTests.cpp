// The modem simulator's own framing of the dial-in's side, against frames
// written out by hand (never made by the host's framing).

#include "modemsim/DialInFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/VisibleBytes.h"

namespace {

using Got = CDialInFrameReader::Got;
using testsupport::Visible;

// Each text with its whole frame; the LRC worked out by hand byte by byte.
struct CGoldenFrame {
  std::string text;
  std::string frame;
};
const CGoldenFrame kGoldenFrames[] = {
    {"REQ1", "\x02" "REQ1\x03" "t"},          // 52^45^51^31^03 = 74
    {"R:REQ1", "\x02" "R:REQ1\x03\x1C"},      // an LRC that is a control byte
    {"APPROVED", "\x02" "APPROVED\x03\x08"},
    {"", "\x02\x03\x03"},                     // the ETX alone
    {"A\x1C" "B", "\x02" "A\x1C" "B\x03\x1C"},
    {"\x02" "X", "\x02\x02" "X\x03" "Y"},     // an STX inside the text is text
};

TEST(DialInFramesTest, BuildsTheGoldenFrames) {
  for (const CGoldenFrame& golden : kGoldenFrames) {
    SCOPED_TRACE(Visible(golden.text));
    EXPECT_EQ(Visible(DialInFrame(golden.text)), Visible(golden.frame));
    EXPECT_EQ(DialInLrc(golden.frame.substr(1, golden.frame.size() - 2)), golden.frame.back());
  }
}

// What the reader reports for each byte of a line, one entry per report
// that is not kInFrame.
std::vector<std::string> ReadLine(CDialInFrameReader& reader, const std::string& line) {
  std::vector<std::string> seen;
  for (const char c : line) {
    switch (reader.Take(c)) {
      case Got::kInFrame: break;
      case Got::kByte: seen.push_back("byte " + Visible(std::string(1, c))); break;
      case Got::kText: seen.push_back("text " + Visible(reader.Text())); break;
      case Got::kBadLrc: seen.push_back("bad " + Visible(reader.Text())); break;
    }
  }
  return seen;
}

TEST(DialInFramesTest, ReadsTheGoldenFramesAndRefusesEveryOtherLrc) {
  for (const CGoldenFrame& golden : kGoldenFrames) {
    SCOPED_TRACE(Visible(golden.text));
    CDialInFrameReader reader;
    EXPECT_EQ(ReadLine(reader, golden.frame), std::vector<std::string>{"text " + Visible(golden.text)});
    for (int bit = 0; bit < 8; ++bit) {
      std::string damaged = golden.frame;
      damaged.back() = static_cast<char>(damaged.back() ^ (1 << bit));
      EXPECT_EQ(ReadLine(reader, damaged), std::vector<std::string>{"bad " + Visible(golden.text)}) << bit;
    }
  }
}

TEST(DialInFramesTest, HandsBackTheBytesBetweenFrames) {
  // Noise, ENQ, a frame, ACK, a frame with a bad LRC (REQ2's is 'w'), NAK.
  const std::string line = "x\x05\x02" "REQ1\x03" "t\x06\x02" "REQ2\x03" "t\x15";
  CDialInFrameReader reader;
  EXPECT_EQ(ReadLine(reader, line), (std::vector<std::string>{"byte x", "byte <05>", "text REQ1", "byte <06>",
                                                              "bad REQ2", "byte <15>"}));
  // A frame half read is forgotten on Clear (a call hung up).
  EXPECT_EQ(ReadLine(reader, "\x02" "RE"), std::vector<std::string>{});
  reader.Clear();
  EXPECT_EQ(ReadLine(reader, "\x03t\x06"), (std::vector<std::string>{"byte <03>", "byte t", "byte <06>"}));
}

}  // namespace
