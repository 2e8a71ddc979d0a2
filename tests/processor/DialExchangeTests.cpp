#include "processor/dial/DialExchange.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/ProtocolConstants.h"
#include "dial/DialFrame.h"
#include "support/PseudoTerminalPort.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::Visible;

constexpr uint32_t kEnqWaitMs = 100;
// Longer than the ENQ wait by far: what the far end waits out to be sure the
// host has given up on an ENQ.
constexpr uint32_t kPastEnqWaitMs = 600;

const std::string kEnq(1, ControlChar::kENQ);
const std::string kAck(1, ControlChar::kACK);
const std::string kNak(1, ControlChar::kNAK);

std::string WithBadLrc(std::string frame) {
  frame.back() = static_cast<char>(frame.back() ^ 0x20);
  return frame;
}

// An exchange over a connected call whose far end (the processor's dial-in)
// the test plays byte for byte on a pseudo-terminal. The exchange runs on a
// thread of its own while the test answers it.
class DialExchangeTest : public testsupport::PseudoTerminalPortTest {
 protected:
  // A request whose "D1C" field goes out with its flag changed.
  const std::string kRequest = WithFs("*0212|123456|D1C000000X00|1234");

  static std::string WithFs(std::string text) {
    for (char& c : text) c = c == '|' ? ControlChar::kFS : c;
    return text;
  }

  void SetUp() override {
    PseudoTerminalPortTest::SetUp();
    lines_.Raise(platform::kModemCarrierOn);
    OpenPort();
  }

  void TearDown() override {
    abort_.Set();
    if (exchanging_.joinable()) exchanging_.join();
  }

  // `beforeSend`: run by the exchange right before its frame goes out.
  void StartExchange(CDialExchangeTimes times = Times(), std::function<void()> beforeSend = nullptr) {
    exchange_ = std::make_unique<CDialExchange>(port_, times);
    exchanging_ = std::thread(
        [this, beforeSend = std::move(beforeSend)] { exchanged_ = exchange_->Exchange(kRequest, reply_, beforeSend); });
  }
  bool Finish() {
    exchanging_.join();
    return exchanged_;
  }

  static CDialExchangeTimes Times() {
    CDialExchangeTimes times;
    times.enqWaitMs = kEnqWaitMs;
    times.frameTransmitMs = 2000;
    times.replyMs = 10000;
    return times;
  }

  // What the far end receives, shown visibly.
  std::string Received(size_t count, uint32_t quietMs = 2000) { return Visible(FarEndReceives(count, quietMs)); }
  std::string Frame() const { return Visible(BuildRequestFrame(kRequest)); }

  std::unique_ptr<CDialExchange> exchange_;
  std::thread exchanging_;
  bool exchanged_ = false;
  std::string reply_;
};

TEST_F(DialExchangeTest, SendsTheFrameOnEnqOrWithoutAndAcknowledgesTheReply) {
  for (bool enq : {true, false}) {
    SCOPED_TRACE(enq ? "ENQ first" : "no ENQ");
    reply_.clear();
    // Noise before the ENQ is dropped with it.
    if (enq) FarEndSends("\r\nCONNECT 19200\r\n" + kEnq);
    StartExchange();
    const std::string frame = Received(BuildRequestFrame(kRequest).size());
    EXPECT_EQ(frame, Frame());
    EXPECT_NE(frame.find("<1C>D1C000001X00<1C>"), std::string::npos);  // the flag 8 places after the "D"
    FarEndSends(kAck + BuildDialFrame("APPROVED"));
    EXPECT_EQ(Received(1), "<06>");
    ASSERT_TRUE(Finish()) << exchange_->LastError();
    EXPECT_EQ(Visible(reply_), "APPROVED<03>");  // the ETX kept, the LRC dropped
  }
}

TEST_F(DialExchangeTest, ABadReplyIsNakdAfterAPauseAndItsRepeatTaken) {
  StartExchange();
  ASSERT_EQ(Received(BuildRequestFrame(kRequest).size()), Frame());
  FarEndSends(kAck + WithBadLrc(BuildDialFrame("APPROVED")));
  EXPECT_EQ(Received(1), "<15>");
  FarEndSends(BuildDialFrame("APPROVED"));
  EXPECT_EQ(Received(1), "<06>");
  ASSERT_TRUE(Finish());
  EXPECT_EQ(Visible(reply_), "APPROVED<03>");
}

TEST_F(DialExchangeTest, ANakFollowedByEnqGetsTheSameFrameAgainAndANakAloneDoesNot) {
  struct Case {
    const char* name;
    std::string afterNak;  // sent with the NAK
    bool enqLater;         // an ENQ comes in a write of its own
    bool resent;
  } cases[] = {
      {"NAK and ENQ in one write", kEnq, false, true},
      {"ENQ after the NAK", "", true, true},
      {"NAK alone", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartExchange();
    ASSERT_EQ(Received(BuildRequestFrame(kRequest).size()), Frame());
    FarEndSends(kNak + c.afterNak);
    if (c.enqLater) FarEndSends(kEnq);
    if (c.resent) {
      EXPECT_EQ(Received(BuildRequestFrame(kRequest).size()), Frame());
    } else {
      EXPECT_EQ(Received(1, kPastEnqWaitMs), "");
    }
    FarEndSends(BuildDialFrame("APPROVED"));
    EXPECT_EQ(Received(1), "<06>");
    EXPECT_TRUE(Finish());
  }
}

TEST_F(DialExchangeTest, EachFailureLeavesItsText) {
  struct Case {
    const char* name;
    std::function<void()> fault;
    uint32_t replyMs;
    std::string text;
  } cases[] = {
      {"stop", [this] { abort_.Set(); }, 10000, "Dial Backup Server Shutting Down."},
      {"carrier lost", [this] { lines_.Drop(platform::kModemCarrierOn); }, 10000,
       "Lost Carrier Waiting for Response."},
      {"no reply", [] {}, 300, "Timed Out Waiting for Response."},
      {"bad replies only",
       [this] {
         FarEndSends(WithBadLrc(BuildDialFrame("APPROVED")));
         EXPECT_EQ(Received(1), "<15>");
       },
       300, "Bad LRC on Response NAK'd."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    abort_.Reset();
    lines_.Raise(platform::kModemCarrierOn);
    CDialExchangeTimes times = Times();
    times.replyMs = c.replyMs;
    StartExchange(times);
    ASSERT_EQ(Received(BuildRequestFrame(kRequest).size()), Frame());
    c.fault();
    EXPECT_FALSE(Finish());
    EXPECT_EQ(exchange_->LastError(), c.text);
    EXPECT_FALSE(exchange_->CarriedNothing());  // the frame went out
    EXPECT_EQ(Received(1, 50), "");  // no ACK
  }
}

// A call gone before the dial-in's ENQ, or a stop that comes first, gets no
// frame: nothing went out, and what was to run right before the send did not.
TEST_F(DialExchangeTest, NothingGoesOutWhenTheCallIsGoneOrTheLinkStopsBeforeTheEnq) {
  const struct {
    const char* name;
    bool stop;  // else the carrier falls
    const char* text;
  } cases[] = {
      {"call gone", false, "Lost Carrier Waiting for Response."},
      {"stopped", true, "Dial Backup Server Shutting Down."},
  };
  CDialExchangeTimes times = Times();
  times.enqWaitMs = 10000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    abort_.Reset();
    lines_.Raise(platform::kModemCarrierOn);
    bool beforeSendRan = false;
    StartExchange(times, [&beforeSendRan] { beforeSendRan = true; });
    if (c.stop) {
      abort_.Set();
    } else {
      lines_.Drop(platform::kModemCarrierOn);
    }
    EXPECT_FALSE(Finish());
    EXPECT_EQ(exchange_->LastError(), c.text);
    EXPECT_EQ(exchange_->CarriedNothing(), !c.stop);
    EXPECT_EQ(exchange_->StoppedBeforeSending(), c.stop);
    EXPECT_FALSE(beforeSendRan);
    EXPECT_EQ(Received(1, 50), "");
  }
}

TEST_F(DialExchangeTest, WaitForEnqEndsOnEnqTimeOutCarrierLossOrStop) {
  CDialExchange exchange(port_, Times());
  FarEndSends("xy" + kEnq);
  EXPECT_TRUE(exchange.WaitForEnq());
  EXPECT_FALSE(exchange.WaitForEnq());  // nothing more came
  FarEndSends(kEnq);
  lines_.Drop(platform::kModemCarrierOn);
  EXPECT_FALSE(exchange.WaitForEnq());
  lines_.Raise(platform::kModemCarrierOn);
  abort_.Set();
  EXPECT_FALSE(exchange.WaitForEnq());
}

}  // namespace
