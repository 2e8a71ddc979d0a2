#include "lanes/SessionReplies.h"

#include <gtest/gtest.h>

#include <string>

#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

std::string Frame(const std::string& code, const std::string& status, const std::string& text,
                  const std::string& trace) {
  return std::string("\x1C" "000\x02") +
         "<?xml version=\"1.0\"?>\r\n"
         "<RStream>\r\n"
         "\t<CmdResponse>\r\n"
         "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
         "\t\t<VyrXReturnCode>" + code + "</VyrXReturnCode>\r\n"
         "\t\t<CmdStatus>" + status + "</CmdStatus>\r\n"
         "\t\t<TextResponse>" + text + "</TextResponse>\r\n"
         "\t\t<UserTraceData>" + trace + "</UserTraceData>\r\n"
         "\t</CmdResponse>\r\n"
         "</RStream>\r\n\x03";
}

TEST(SessionRepliesTest, ReplyIsAPlainFrameOfAServerDocument) {
  EXPECT_EQ(Visible(BuildSessionReply(SessionReplyCode::kGoingOffline, false, SessionReplyText::kGoingOffline)),
            Visible(Frame("002003", "Error", "System going off line - please try again later...", "")));
  EXPECT_EQ(Visible(BuildSessionReply(SessionReplyCode::kInvalidRequest, false, SessionReplyText::kInvalidRequest,
                                      "T<1>")),
            Visible(Frame("002007", "Error", "Invalid Request.", "T<1>")));
}

TEST(SessionRepliesTest, QueuedReplyCarriesTheFixedTagAndTheCountInThreeDigitsAtLeast) {
  const struct {
    int count;
    const char* text;
  } cases[] = {{0, "Queued:045:000"}, {7, "Queued:045:007"}, {123, "Queued:045:123"}, {1234, "Queued:045:1234"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(BuildQueuedReply(c.count, "LANE1")), Visible(Frame("000000", "Success", c.text, "LANE1")));
  }
}

}  // namespace
