#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ProtocolConstants.h"
#include "processor/dial/ModemDialer.h"
#include "support/SimulatedModem.h"
#include "support/VisibleBytes.h"

namespace {

using std::chrono::milliseconds;
using testsupport::FastModemOptions;
using testsupport::Visible;

// The time from the arrival of the chunk before each chunk that starts with
// `head` to that chunk's arrival, in order.
std::vector<milliseconds> PausesBefore(const CModemSimulatorLog& log, std::string_view head) {
  std::vector<milliseconds> pauses;
  for (size_t i = 1; i < log.received.size(); ++i) {
    if (log.received[i].bytes.compare(0, head.size(), head) == 0) {
      pauses.push_back(std::chrono::duration_cast<milliseconds>(log.received[i].at - log.received[i - 1].at));
    }
  }
  return pauses;
}

class ModemDialogueTest : public testsupport::SimulatedModemTest {
 protected:
  // The waits for an answer that comes only bound a failure.
  static constexpr uint32_t kBoundMs = 10000;     // for an answer that comes
  static constexpr uint32_t kUnansweredMs = 400;  // for one that never does

  // The simulator, the port opened through the dialer's start checks, and
  // the dialer with the given reply waits.
  void OpenModem(CModemSimulatorOptions options = FastModemOptions(),
                 CSerialPortTimes times = testsupport::FastSerialTimes(), uint32_t replyMs = kBoundMs) {
    StartModem(std::move(options), times);
    dialer_ = std::make_unique<CModemDialer>(*port_, replyMs, replyMs, 100);
    ASSERT_TRUE(dialer_->OpenPort(kCom)) << dialer_->LastError();
  }

  void TearDown() override {
    dialer_.reset();
    SimulatedModemTest::TearDown();
  }

  std::unique_ptr<CModemDialer> dialer_;
};

TEST_F(ModemDialogueTest, OpenPortChecksTheDeviceDsrAndCtsWithTheirTexts) {
  struct Case {
    const char* name;
    int com;
    uint32_t droppedLines;
    std::string text;
  } cases[] = {
      {"no device", 9, 0, "Could not Open Com Port 9."},
      {"DSR off", kCom, platform::kModemDsrOn,
       "DSR found Inactive on Com Port 3.\r\nMake Sure Vemoral Device is Connected and Powered."},
      {"CTS off", kCom, platform::kModemCtsOn,
       "CTS found Inactive on Com Port 3.\r\nYou may have a defective COM Port.\r\nIf you are emulating a COM "
       "Port,(USB to Serial Converter or equivalent)\r\nthe emulation may not fully support Flow Control.\r\n"
       "Flow Control is required.\r\n"},
  };
  StartModem();
  ASSERT_TRUE(testsupport::LinkComPort(dir_.Path(), 9, dir_ / "unplugged"));
  CModemDialer dialer(*port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modem_->Lines().Raise(platform::kModemDsrOn | platform::kModemCtsOn);
    modem_->Lines().Drop(c.droppedLines);
    EXPECT_FALSE(dialer.OpenPort(c.com));
    EXPECT_EQ(Visible(dialer.LastError()), Visible(c.text));
    EXPECT_FALSE(port_->IsOpen());
    EXPECT_FALSE(dialer.CheckLine(CModemDialer::kDsrLine));
  }
  modem_->Lines().Raise(platform::kModemDsrOn | platform::kModemCtsOn);
  EXPECT_TRUE(dialer.OpenPort(kCom));
  EXPECT_TRUE(dialer.CheckLine(CModemDialer::kDsrLine));
  EXPECT_TRUE(dialer.CheckLine(CModemDialer::kCtsLine));
  EXPECT_FALSE(dialer.CheckLine(0));
}

TEST_F(ModemDialogueTest, InitAndDialGoOutByteForByteWithThePauseBeforeEachCarriageReturn) {
  // The modem echoes until the init's E0; the pause is long beside the
  // simulator's scheduling delays, so the echo is in before the purge.
  constexpr uint32_t kPauseMs = 400;
  CSerialPortTimes times = testsupport::FastSerialTimes();
  times.echoPauseMs = kPauseMs;
  CModemSimulatorOptions echoing = FastModemOptions();
  echoing.echoes = true;
  OpenModem(echoing, times);
  ASSERT_TRUE(dialer_->InitModem()) << dialer_->LastError();
  // The simulator echoed the init string (echo is on until its E0): the
  // purge before the carriage return dropped the echo, so the line read is
  // the modem's answer.
  EXPECT_EQ(dialer_->LastError(), "OK");
  ASSERT_TRUE(dialer_->Dial("9,", "5551234")) << dialer_->LastError();
  EXPECT_TRUE(port_->IsCarrierOn());

  const CModemSimulatorLog log = Log();
  EXPECT_EQ(Visible(log.Received()), Visible("AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8\rATDT9,5551234\r"));
  EXPECT_EQ(log.commands, (std::vector<std::string>{"AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8", "ATDT9,5551234"}));
  const std::vector<milliseconds> pauses = PausesBefore(log, "\r");
  ASSERT_EQ(pauses.size(), 2u);
  // The pause, less the jitter of the simulator's reads: on a busy machine
  // its thread may stamp the text late and the carriage return on time.
  for (milliseconds pause : pauses) EXPECT_GE(pause, milliseconds(kPauseMs / 2));

  // The ENQ that came in the same write as CONNECT waits for the exchange.
  EXPECT_EQ(port_->WaitForByte(ControlChar::kENQ, 0), SerialResult::kOk);
}

TEST_F(ModemDialogueTest, AnEmptyDialPrefixLeavesJustThePhoneNumber) {
  OpenModem();
  ASSERT_TRUE(dialer_->Dial("", "18005550100"));
  EXPECT_EQ(Log().commands.back(), "ATDT18005550100");
}

TEST_F(ModemDialogueTest, EachFailureLeavesItsText) {
  struct Case {
    const char* name;
    std::function<void(CModemSimulatorOptions&)> fault;
    bool dial;  // else the init
    std::string text;
    size_t commands;
    uint32_t replyMs = kBoundMs;
  } cases[] = {
      {"init unanswered", [](CModemSimulatorOptions& o) { o.answersCommands = false; }, false,
       "Modem Failed - No Response to Init Command", 2, kUnansweredMs},
      {"init refused", [](CModemSimulatorOptions& o) { o.commandFailure = "ERROR"; }, false, "ERROR", 2},
      {"busy", [](CModemSimulatorOptions& o) { o.dialFailure = "BUSY"; }, true, "BUSY", 1},
      {"no carrier", [](CModemSimulatorOptions& o) { o.dialFailure = "NO CARRIER"; }, true, "NO CARRIER", 1},
      {"no dial tone", [](CModemSimulatorOptions& o) { o.dialFailure = "NO DIALTONE"; }, true, "NO DIALTONE", 1},
      {"other answer", [](CModemSimulatorOptions& o) { o.connectLine = "RINGING"; }, true, "Failed To Connect.", 1},
      {"CONNECT without the carrier", [](CModemSimulatorOptions& o) { o.raisesCarrier = false; }, true,
       "Failed To Connect.", 1},
      {"dial unanswered", [](CModemSimulatorOptions& o) { o.answersCommands = false; }, true,
       "Modem Failed - No Response to Dial Command", 1, kUnansweredMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    CModemSimulatorOptions options = FastModemOptions();
    c.fault(options);
    OpenModem(options, testsupport::FastSerialTimes(), c.replyMs);
    EXPECT_FALSE(c.dial ? dialer_->Dial("", "5551234") : dialer_->InitModem());
    EXPECT_EQ(dialer_->LastError(), c.text);
    EXPECT_EQ(Log().commands.size(), c.commands);
  }
  port_->Close();
  EXPECT_FALSE(dialer_->InitModem());
  EXPECT_EQ(dialer_->LastError(), "Com Port Transmit Failed!");
  EXPECT_FALSE(dialer_->Dial("", "5551234"));
  EXPECT_EQ(dialer_->LastError(), "Com Port Transmit Failed!");
}

TEST_F(ModemDialogueTest, SendAtCommandRetriesAnErrorReplyExactlyOnce) {
  OpenModem();
  EXPECT_EQ(port_->SendAtCommand("ATI", 1000), SerialResult::kOk);
  EXPECT_EQ(Log().commands, std::vector<std::string>{"ATI"});

  CModemSimulatorOptions failing = FastModemOptions();
  failing.commandFailure = "COMMAND ERROR";
  modem_->SetOptions(failing);
  // Long enough for the error reply and the retry on a loaded machine.
  EXPECT_EQ(port_->SendAtCommand("ATX", 1000), SerialResult::kTimeout);
  EXPECT_EQ(Log().commands, (std::vector<std::string>{"ATI", "ATX", "ATX"}));
}

TEST_F(ModemDialogueTest, HangUpDropsDtrAndNeedsNoEscapeWhenTheModemFollowsIt) {
  // The carrier falls and the OK comes once the simulator's thread sees DTR
  // drop: waits that only bound a failure.
  CSerialPortTimes times = testsupport::FastSerialTimes();
  times.dtrCarrierLossMs = kBoundMs;
  times.hangUpReplyMs = kBoundMs;
  OpenModem(FastModemOptions(), times);
  ASSERT_TRUE(dialer_->Dial("", "5551234"));
  const size_t bytesBefore = Log().Received().size();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port_->HangUp());
  // Ended by the carrier's fall and the OK, not by a bound: the carrier
  // rises and falls here faster than the port's watcher looks, and the wait
  // for its fall looks at the lines itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(kBoundMs / 2));
  EXPECT_FALSE(port_->IsCarrierOn());
  EXPECT_TRUE(modem_->Lines().IsDtrRaised());
  const CModemSimulatorLog log = Log();
  EXPECT_EQ(log.hangUps, 1);
  EXPECT_EQ(Visible(log.Received().substr(bytesBefore)), "");  // no "+++", no ATH0
}

TEST_F(ModemDialogueTest, HangUpEscapesWithGuardTimesWhenTheModemIgnoresDtr) {
  // The simulator stamps what it reads when its thread gets to it, which on
  // a loaded machine may be late by a scheduling delay; a read that comes
  // later than a whole guard time even joins "+++" to the ATH0 that follows
  // and spoils the escape. A guard time long beside such delays keeps the
  // measure sound; the waits that only bound a failure are generous.
  constexpr uint32_t kGuardMs = 400;
  CModemSimulatorOptions options = FastModemOptions();
  options.hangsUpOnDtr = false;
  options.escapeGuardMs = kGuardMs / 2;
  CSerialPortTimes times = testsupport::FastSerialTimes();
  times.escapeGuardMs = kGuardMs;
  times.hangUpReplyMs = kBoundMs;
  OpenModem(options, times);
  ASSERT_TRUE(dialer_->Dial("", "5551234"));
  const size_t bytesBefore = Log().Received().size();
  EXPECT_FALSE(port_->HangUpByDtr());
  EXPECT_TRUE(port_->IsCarrierOn());
  EXPECT_TRUE(modem_->Lines().IsDtrRaised());  // raised again after the failed drop

  EXPECT_TRUE(port_->HangUp());
  EXPECT_FALSE(port_->IsCarrierOn());
  const CModemSimulatorLog log = Log();
  EXPECT_EQ(log.hangUps, 1);
  EXPECT_EQ(Visible(log.Received().substr(bytesBefore)), "+++ATH0<0D>");
  // The guard time of silence before "+++" and after it, less the reads'
  // jitter (late for one chunk only, and far shorter than half the guard).
  const std::vector<milliseconds> beforeEscape = PausesBefore(log, "+++");
  const std::vector<milliseconds> beforeHangUp = PausesBefore(log, "ATH0");
  ASSERT_EQ(beforeEscape.size(), 1u);
  ASSERT_EQ(beforeHangUp.size(), 1u);
  EXPECT_GE(beforeEscape[0], milliseconds(kGuardMs / 2));
  EXPECT_GE(beforeHangUp[0], milliseconds(kGuardMs / 2));
}

}  // namespace
