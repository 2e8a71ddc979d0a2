#include <gtest/gtest.h>

#include <string>

#include "processor/GatewayReply.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

TEST(GatewayReplyTest, ParseNeedsStatusCodeZeroAndAPayload) {
  const std::string payload = std::string(
      "H\x1C"
      "APPROVAL\x1C\x03",
      12);
  const struct {
    const char* label;
    std::string reply;  // after the two length bytes
    bool valid;
    int32_t statusCode;
    std::string statusMsg;
    std::string payload;
  } cases[] = {
      {"valid", "<StatusCode>0</StatusCode><StatusMsg>Success</StatusMsg><Payload>" + payload + "</Payload>", true, 0,
       "", payload},
      {"any order, other content", "<Payload>P</Payload><Other>x</Other><StatusCode>00</StatusCode>", true, 0, "", "P"},
      {"status 5 with a payload", "<StatusCode>5</StatusCode><StatusMsg>Bad merchant</StatusMsg><Payload>P</Payload>",
       false, 5, "Bad merchant", "P"},
      {"status 0, empty payload", "<StatusCode>0</StatusCode><StatusMsg>Empty</StatusMsg><Payload></Payload>", false, 0,
       "Empty", ""},
      {"status 0, no payload, no message", "<StatusCode>0</StatusCode>", false, 0, "", ""},
      {"no status code", "<StatusMsg>M</StatusMsg><Payload>P</Payload>", false, 0, "M", "P"},
      {"empty status code", "<StatusCode></StatusCode><Payload>P</Payload>", false, 0, "", "P"},
      {"unclosed payload", "<StatusCode>0</StatusCode><Payload>P", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CGatewayReply reply;
    reply.RequestSent = true;
    // Length bytes that read as element text must not matter.
    EXPECT_EQ(reply.Parse("<P" + c.reply), c.valid);
    EXPECT_EQ(reply.StatusCode, c.statusCode);
    EXPECT_EQ(reply.StatusMsg, c.statusMsg);
    EXPECT_EQ(Visible(reply.Payload), Visible(c.payload));
    EXPECT_TRUE(reply.RequestSent);
  }
}

TEST(GatewayReplyTest, AReplyOfTwoBytesOrFewerHasNoPayload) {
  for (const std::string& bytes : {std::string(), std::string("\x00", 1), std::string("\x00\x02", 2)}) {
    CGatewayReply reply;
    EXPECT_FALSE(reply.Parse(bytes));
    EXPECT_EQ(reply.StatusCode, 0);
    EXPECT_EQ(reply.StatusMsg, "NO PAYLOAD");
  }
}

TEST(GatewayReplyTest, FramingTakesTheDeclaredBytesOnceTheyHaveArrived) {
  const struct {
    const char* label;
    std::string received;
    bool complete;
    size_t length;  // when complete
  } cases[] = {
      {"nothing", "", false, 0},
      {"one length byte", std::string("\x00", 1), false, 0},
      {"declares 5, has 4", std::string("\x00\x05" "ab", 4), false, 0},
      {"declares 5, has 5", std::string("\x00\x05" "abc", 5), true, 5},
      {"declares 5, has 7", std::string("\x00\x05" "abcde", 7), true, 5},
      {"declares 0", std::string("\x00\x00" "abc", 5), true, 2},
      {"declares 1", std::string("\x00\x01", 2), true, 2},
      {"declares 258, has 257", std::string("\x01\x02", 2) + std::string(255, 'x'), false, 0},
      {"declares 258, has 258", std::string("\x01\x02", 2) + std::string(256, 'x'), true, 258},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CGatewayReply::IsComplete(c.received), c.complete);
    if (c.complete) {
      EXPECT_EQ(CGatewayReply::CompleteLength(c.received), c.length);
    }
  }
}

TEST(GatewayReplyTest, ElementTextTakesTheFirstElementAndItsFirstClose) {
  EXPECT_EQ(ElementText("<a>1</a><a>2</a>", "a"), "1");
  EXPECT_EQ(ElementText("</a><a>x</a>", "a"), "x");
  EXPECT_EQ(ElementText("<a>x", "a"), "");
  EXPECT_EQ(ElementText("x</a>", "a"), "");
  EXPECT_EQ(ElementText("<a b=\"1\">x</a>", "a"), "");
  EXPECT_EQ(ElementText("<ab>x</ab><a>y</a>", "a"), "y");
}

}  // namespace
