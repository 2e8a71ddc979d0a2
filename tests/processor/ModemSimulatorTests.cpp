#include "modemsim/ModemSimulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/ProtocolConstants.h"
#include "dial/DialFrame.h"
#include "processor/dial/ModemDialer.h"
#include "support/SimulatedModem.h"
#include "support/VisibleBytes.h"

namespace {

using Step = CDialFrameReader::Step;
using testsupport::FastModemOptions;
using testsupport::Visible;

const std::string kEnq(1, ControlChar::kENQ);
const std::string kAck(1, ControlChar::kACK);
const std::string kNak(1, ControlChar::kNAK);

// What the host sees of the dial-in: a byte outside any frame, or a frame.
struct CLineEvent {
  Step step;
  std::string bytes;  // the byte, or the frame from STX through ETX
};

// The dial-in exchange from the host's side, over the port, one call at a time.
class ModemSimulatorTest : public testsupport::SimulatedModemTest {
 protected:
  // Starts the simulator, opens the port, dials and takes the ENQ.
  void Connect(CModemSimulatorOptions options) {
    options.reply = [](const std::string& request) { return "R:" + request; };
    StartModem(std::move(options));
    CModemDialer dialer(*port_, 10000, 10000);
    ASSERT_TRUE(dialer.OpenPort(kCom));
    ASSERT_TRUE(dialer.Dial("", "5551234")) << dialer.LastError();
  }

  // The next byte outside a frame or the next whole frame; kCollecting when
  // nothing came within timeoutMs.
  CLineEvent Next(uint32_t timeoutMs = 1000) {
    for (;;) {
      if (port_->WaitForInput(timeoutMs) != SerialResult::kOk) return {Step::kCollecting, ""};
      const std::string byte = port_->Read(1);  // the rest stays for the next call
      if (byte.empty()) continue;
      const Step step = reader_.Feed(byte[0]);
      if (step == Step::kOutside) return {step, byte};
      if (step != Step::kCollecting) return {step, reader_.Frame()};
    }
  }

  void Send(const std::string& bytes) { ASSERT_EQ(port_->WriteBytes(bytes, 1000), SerialResult::kOk); }

  // The next `count` bytes as they come, framed or not; fewer when nothing
  // more comes within timeoutMs.
  std::string Receive(size_t count, uint32_t timeoutMs = 1000) {
    std::string bytes;
    while (bytes.size() < count && port_->WaitForInput(timeoutMs) == SerialResult::kOk) {
      bytes += port_->Read(count - bytes.size());
    }
    return bytes;
  }

  CDialFrameReader reader_;
};

TEST_F(ModemSimulatorTest, AnswersAFrameWithAckAndItsReplyUntilAcknowledged) {
  Connect(FastModemOptions());
  ASSERT_EQ(Next().bytes, kEnq);
  Send(BuildRequestFrame("REQ1"));
  EXPECT_EQ(Visible(Next().bytes), Visible(kAck));
  const CLineEvent reply = Next();
  EXPECT_EQ(reply.step, Step::kFrame);
  EXPECT_EQ(Visible(reply.bytes), "<02>R:REQ1<03>");
  Send(kAck);
  EXPECT_EQ(Visible(Next().bytes), Visible(kEnq));  // ready for the call's next request
  ASSERT_TRUE(modem_->WaitForLog([](const CModemSimulatorLog& log) { return log.acksReceived == 1; }, 1000));
  const CModemSimulatorLog log = Log();
  EXPECT_EQ(log.requests, std::vector<std::string>{"REQ1"});
  EXPECT_EQ(log.repliesSent, 1);
  EXPECT_EQ(log.enqsSent, 2);
  EXPECT_EQ(log.naksReceived, 0);
}

// The dial-in's bytes on the line, against frames written out by hand: the
// simulator's framing is checked apart from the host's.
TEST_F(ModemSimulatorTest, TheDialInsBytesAreTheGoldenOnes) {
  CModemSimulatorOptions options = FastModemOptions();
  options.badReplyLrcs = 1;
  Connect(options);
  EXPECT_EQ(Visible(Receive(1)), "<05>");
  Send("\x02" "REQ1\x03" "t");  // the LRC of "REQ1" ETX is 0x74
  EXPECT_EQ(Visible(Receive(10)), "<06><02>R:REQ1<03><1D>");  // 0x1C with one bit changed
  Send("\x15");
  EXPECT_EQ(Visible(Receive(9)), "<02>R:REQ1<03><1C>");
  Send("\x06");
  EXPECT_EQ(Visible(Receive(1)), "<05>");
  Send("\x02" "REQ2\x03" "t");  // REQ2's LRC is 'w'
  EXPECT_EQ(Visible(Receive(2)), "<15><05>");
  Send("\x02" "REQ2\x03" "w");
  EXPECT_EQ(Visible(Receive(10)), "<06><02>R:REQ2<03><1F>");
  const CModemSimulatorLog log = Log();
  EXPECT_EQ(log.requests, (std::vector<std::string>{"REQ1", "REQ2"}));
  EXPECT_EQ(log.naksSent, 1);
  EXPECT_EQ(log.naksReceived, 1);
}

TEST_F(ModemSimulatorTest, ARequestWithABadLrcIsAnsweredNakThenEnq) {
  Connect(FastModemOptions());
  ASSERT_EQ(Next().bytes, kEnq);
  std::string damaged = BuildRequestFrame("REQ2");
  damaged.back() = static_cast<char>(damaged.back() ^ 0x20);
  Send(damaged);
  EXPECT_EQ(Visible(Next().bytes), Visible(kNak));
  EXPECT_EQ(Visible(Next().bytes), Visible(kEnq));
  Send(BuildRequestFrame("REQ2"));
  EXPECT_EQ(Visible(Next().bytes), Visible(kAck));
  EXPECT_EQ(Next().step, Step::kFrame);
  const CModemSimulatorLog log = Log();
  EXPECT_EQ(log.naksSent, 1);
  EXPECT_EQ(log.requests, std::vector<std::string>{"REQ2"});
}

TEST_F(ModemSimulatorTest, BadReplyLrcsOnceOrAlwaysEachAnsweredByNak) {
  struct Case {
    const char* name;
    int badReplyLrcs;
    std::vector<Step> replies;  // each but the last answered with NAK
  } cases[] = {
      {"once", 1, {Step::kBadLrc, Step::kFrame}},
      {"always", CModemSimulatorOptions::kAlways, {Step::kBadLrc, Step::kBadLrc, Step::kBadLrc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    CModemSimulatorOptions options = FastModemOptions();
    options.badReplyLrcs = c.badReplyLrcs;
    Connect(options);
    ASSERT_EQ(Next().bytes, kEnq);
    Send(BuildRequestFrame("REQ3"));
    EXPECT_EQ(Visible(Next().bytes), Visible(kAck));
    for (size_t i = 0; i < c.replies.size(); ++i) {
      const CLineEvent reply = Next();
      EXPECT_EQ(reply.step, c.replies[i]) << i;
      EXPECT_EQ(Visible(reply.bytes), "<02>R:REQ3<03>");  // the same text every time
      if (i + 1 < c.replies.size()) Send(kNak);
    }
    EXPECT_EQ(Log().naksReceived, static_cast<int>(c.replies.size() - 1));
  }
}

TEST_F(ModemSimulatorTest, LosesTheCarrierOnceARequestHasComeIn) {
  CModemSimulatorOptions options = FastModemOptions();
  options.dropsCarrierOnRequest = true;
  Connect(options);
  ASSERT_EQ(Next().bytes, kEnq);
  Send(BuildRequestFrame("REQ4"));
  std::string line;
  ASSERT_EQ(port_->ReadLine(1000, line), SerialResult::kOk);
  EXPECT_EQ(line, "NO CARRIER");
  EXPECT_FALSE(port_->IsCarrierOn());
  EXPECT_EQ(Log().hangUps, 1);
}

// The call drops right after its CONNECT: the dial saw the carrier, and then
// NO CARRIER comes with no ENQ ahead of it; the modem takes commands again.
TEST_F(ModemSimulatorTest, DropsTheCallRightAfterItsConnectBeforeAnyEnq) {
  CModemSimulatorOptions options = FastModemOptions();
  options.dropsCallAfterConnectMs = 300;  // long beside a loaded machine's delays: the dial sees the carrier
  Connect(options);
  std::string line;
  ASSERT_EQ(port_->ReadLine(5000, line), SerialResult::kOk);
  EXPECT_EQ(Visible(line), "NO CARRIER");
  EXPECT_FALSE(port_->IsCarrierOn());
  EXPECT_EQ(port_->SendAtCommand("AT", 1000), SerialResult::kOk);
  const CModemSimulatorLog log = Log();
  EXPECT_EQ(log.enqsSent, 0);
  EXPECT_EQ(log.hangUps, 1);
}

TEST_F(ModemSimulatorTest, SendsNoEnqOrALateReplyOnDemand) {
  CModemSimulatorOptions options = FastModemOptions();
  options.sendsEnq = false;
  // The delay is long beside a loaded machine's scheduling delays, so the
  // look for "nothing yet" comes well before it ends.
  options.replyDelayMs = 1000;
  Connect(options);
  EXPECT_EQ(port_->WaitForByte(ControlChar::kENQ, 100), SerialResult::kTimeout);
  Send(BuildRequestFrame("REQ5"));
  EXPECT_EQ(Visible(Next().bytes), Visible(kAck));
  EXPECT_EQ(Next(100).step, Step::kCollecting);  // nothing yet
  EXPECT_EQ(Next(10000).step, Step::kFrame);
}

}  // namespace
