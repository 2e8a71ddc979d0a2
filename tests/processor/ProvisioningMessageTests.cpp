// The provisioning service's framing as the client reads and writes it: the
// client's frame, the length header, the completeness rule over pieces, the
// acceptance of a server message and the form encoding of error texts.

#include "processor/provisioning/ProvisioningMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

TEST(ProvisioningMessageTest, ClientFrameAnnouncesTheBodyBytesOnly) {
  EXPECT_EQ(FrameProvisioningMessage("OK"), "Content-Length: 2\r\n\r\nOK");
  const std::string body = std::string("REQ=TEVU_PARAMETERS\x1C", 20);
  EXPECT_EQ(FrameProvisioningMessage(body), "Content-Length: 20\r\n\r\n" + body);
}

TEST(ProvisioningMessageTest, LengthHeader) {
  const struct {
    const char* line;
    bool header;
    int value;
  } cases[] = {
      {"Content-Length: 12", true, 12},
      {"CONTENT-LENGTH: 7", true, 7},
      {"content-length: 7", true, 7},
      {"cOnTeNt-LeNgTh: 7", true, 7},
      {"Content-Length:  12", true, 12},    // a second blank is skipped as white space
      {"Content-Length:5", true, 0},        // the first digit stands where the blank belongs
      {"Content-Length:15", true, 5},
      {"Content-Length: -3", true, -3},
      {"Content-Length: 12abc", true, 12},
      {"Content-Length: abc", true, 0},
      {"Content-Length:", true, 0},
      {" Content-Length: 12", false, 0},    // must begin with 'c'
      {"Content-Lengt: 12", false, 0},
      {"Content-Type: text/plain", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(IsContentLengthHeader(c.line), c.header);
    if (c.header) {
      EXPECT_EQ(ContentLengthValue(c.line), c.value);
    }
  }
}

TEST(ProvisioningMessageTest, FormEncodeKeepsLettersAndDigitsOnly) {
  EXPECT_EQ(FormEncode("Abc 019xyZ"), "Abc+019xyZ");
  EXPECT_EQ(FormEncode("a\r\nb"), "a%0d%0ab");
  EXPECT_EQ(FormEncode(std::string("\x00\x1C-_.~%+", 8)), "%00%1c%2d%5f%2e%7e%25%2b");
  EXPECT_EQ(FormEncode("\xC3\xA9\xFF"), "%c3%a9%ff");
  EXPECT_EQ(FormEncode(""), "");
}

TEST(ProvisioningMessageTest, ReplyNeedsAHeaderLineAndABody) {
  const struct {
    const char* label;
    std::string text;
    bool accepted;
    int lines;
    std::string body;
  } cases[] = {
      {"CR LF", "Content-Length: 4\r\n\r\nABCD", true, 1, "ABCD"},
      {"LF alone", "Content-Length: 4\n\nABCD", true, 1, "ABCD"},
      {"body keeps its CR and LF", "X: 1\r\nY: 2\r\n\r\nA\r\n\r\nB", true, 2, "A\r\n\r\nB"},
      {"no header line", "\r\nABCD", false, 0, "ABCD"},
      {"no body", "Content-Length: 0\r\n\r\n", false, 1, ""},
      {"no empty line", "Content-Length: 4\r\nABCD", false, 2, ""},
      {"nothing", "", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> lines;
    std::string body;
    EXPECT_EQ(CProvisioningReply::Split(c.text, lines, body), c.lines);
    EXPECT_EQ(body, c.body);
    CProvisioningReply reply;
    EXPECT_EQ(reply.Parse(c.text), c.accepted);
    EXPECT_EQ(reply.Status(), c.accepted ? 200 : 0);
    EXPECT_EQ(reply.Body(), c.accepted ? c.body : "");
  }
}

TEST(ProvisioningMessageTest, ARefusedMessageChangesNothingAndResetKeepsTheBody) {
  CProvisioningReply reply;
  ASSERT_TRUE(reply.Parse("A: 1\r\n\r\nfirst"));
  EXPECT_FALSE(reply.Parse("\r\nsecond"));
  EXPECT_EQ(reply.Status(), 200);
  EXPECT_EQ(reply.Body(), "first");
  reply.Reset();
  EXPECT_EQ(reply.Status(), 0);
  EXPECT_EQ(reply.Body(), "first");
}

// A server message and the lengths of its first bytes at which it is whole
// by the rule (ProvisioningMessage.h), as ranges of lengths.
struct ScanCase {
  std::string text;
  std::vector<std::pair<size_t, size_t>> wholeAt;  // first and last length of each range

  bool WholeAt(size_t length) const {
    for (const auto& [first, last] : wholeAt) {
      if (length >= first && length <= last) return true;
    }
    return false;
  }
};

const std::vector<ScanCase>& ScanCases() {
  static const std::vector<ScanCase> cases = {
      // The headers take 22 bytes (20 with LF alone); the body's 10 make it whole.
      {"Content-Length: 10\r\n\r\n0123456789", {{32, 32}}},
      {"Content-Length: 10\n\n0123456789", {{30, 30}}},
      // Longer than announced: whole only at the announced length.
      {"Content-Length: 10\r\n\r\n0123456789AB", {{32, 32}}},
      {"Content-Length: 10\r\n\r\n01234", {}},
      // No length: whole from the empty line on, whatever follows.
      {"A: 1\r\n\r\nbody without a length", {{8, 29}}},
      {"Content-Length: 0\r\n\r\nwhatever follows", {{21, 37}}},
      {"content-length:  3\r\n\r\nabc", {{25, 25}}},
      // The first digit stands where the blank belongs: announces 0.
      {"Content-Length:5\r\n\r\n12345", {{20, 25}}},
      // 5 bytes after the first empty line, and after the second (the CR LF
      // right after it), then the later block's 2.
      {"Content-Length: 5\r\n\r\n\r\nContent-Length: 2\r\n\r\nab", {{26, 26}, {28, 28}, {46, 46}}},
      // The body holds an empty line of its own.
      {"Content-Length: 9\r\n\r\n1\r\n\r\n2345", {{30, 30}}},
      {"Content-Length: -1\r\n\r\nabc", {}},
      {"\r\n", {{2, 2}}},
      {"Content-Length: 4\r\n", {}},
      {"", {}},
  };
  return cases;
}

TEST(ProvisioningMessageTest, ScanOverPiecesJudgesAsTheWholeTextDoes) {
  for (const ScanCase& c : ScanCases()) {
    const std::string& text = c.text;
    SCOPED_TRACE(Visible(text));
    // Two pieces, split at every byte boundary. A message once whole stays
    // whole (the receiver stops there).
    for (size_t split = 0; split <= text.size(); ++split) {
      CProvisioningMessageScan scan;
      const bool firstWhole = c.WholeAt(split);
      EXPECT_EQ(scan.Scan(text.substr(0, split)), firstWhole) << "first " << split;
      EXPECT_EQ(scan.Scan(text), firstWhole || c.WholeAt(text.size())) << "split " << split;
    }
    // One byte at a time: whole from the first length at which it is.
    CProvisioningMessageScan scan;
    bool whole = false;
    for (size_t size = 0; size <= text.size(); ++size) {
      whole = whole || c.WholeAt(size);
      EXPECT_EQ(scan.Scan(text.substr(0, size)), whole) << "size " << size;
    }
  }
}

TEST(ProvisioningMessageTest, BodyIsShortOnlyBeforeTheAnnouncedBytesHaveCome) {
  const struct {
    const char* label;
    std::string text;
    bool shortBody;
  } cases[] = {
      {"shorter", "Content-Length: 10\r\n\r\n01234", true},
      {"nothing after the headers", "Content-Length: 10\r\n\r\n", true},
      {"whole", "Content-Length: 10\r\n\r\n0123456789", false},
      {"longer", "Content-Length: 10\r\n\r\n0123456789AB", false},
      {"no length", "A: 1\r\n\r\nxyz", false},
      {"headers not ended", "Content-Length: 10\r\n", false},
      {"negative length", "Content-Length: -1\r\n\r\nabc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CProvisioningMessageScan scan;
    scan.Scan(c.text);
    EXPECT_EQ(scan.BodyIsShort(c.text.size()), c.shortBody);
  }
}

TEST(ProvisioningMessageTest, ResetStartsAnotherMessage) {
  CProvisioningMessageScan scan;
  EXPECT_TRUE(scan.Scan("A: 1\r\n\r\nx"));
  scan.Reset();
  EXPECT_FALSE(scan.Scan("Content-Length: 3\r\n\r\nx"));
  EXPECT_TRUE(scan.Scan("Content-Length: 3\r\n\r\nxyz"));
}

}  // namespace
