#include "processor/dial/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/ProtocolConstants.h"
#include "support/PseudoTerminalPort.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using platform::kModemCarrierOn;
using platform::kModemCtsOn;
using platform::kModemDsrOn;
using testsupport::Visible;

constexpr uint32_t kLongMs = 10000;  // a wait the test ends some other way long before

class SerialPortTest : public testsupport::PseudoTerminalPortTest {
 protected:
  // Sends `bytes` and waits until the port sees them, so a call that looks
  // only once finds them.
  void Arrived(const std::string& bytes) {
    FarEndSends(bytes);
    ASSERT_EQ(port_.WaitForInput(1000), SerialResult::kOk);
  }
};

TEST_F(SerialPortTest, OpenRefusesWhatItCannotSetUpAndLeavesThePortClosed) {
  struct Case {
    int port;
    int baudRate;
    char parity, dataBits, stopBits;
  } refused[] = {
      {0, 19200, 'E', '7', '1'},   {256, 19200, 'E', '7', '1'}, {kCom, 4800, 'E', '7', '1'},
      {kCom, 19200, 'M', '7', '1'}, {kCom, 19200, 'S', '7', '1'}, {kCom, 19200, 'E', '6', '1'},
      {kCom, 19200, 'E', '7', '3'}, {-1, 19200, 'E', '7', '1'},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(port_.Open(c.port, c.baudRate, c.parity, c.dataBits, c.stopBits))
        << c.port << " " << c.baudRate << " " << c.parity << c.dataBits << c.stopBits;
    EXPECT_FALSE(port_.IsOpen());
  }
  // A COMn link that leads nowhere is used as it is, never passed over for
  // a /dev/ttyS device.
  ASSERT_TRUE(testsupport::LinkComPort(dir_.Path(), 9, dir_ / "unplugged"));
  EXPECT_FALSE(port_.Open(9, 19200, 'E', '7', '1'));
  EXPECT_EQ(port_.LastError(), static_cast<uint32_t>(ENOENT));
  EXPECT_FALSE(port_.SetBaudRate(9600));  // closed

  // Lower-case letters, 115200 and the port number as text are taken.
  EXPECT_TRUE(port_.Open(kCom, 115200, 'e', '8', '2'));
  EXPECT_TRUE(port_.Open(std::to_string(kCom), 19200, 'o', '7', '1'));  // reopens
  EXPECT_EQ(port_.PortNumber(), kCom);
  EXPECT_FALSE(port_.SetBaudRate(115200));  // only Open takes it
  EXPECT_FALSE(port_.SetBaudRate(4800));
  EXPECT_TRUE(port_.SetBaudRate(9600));
  EXPECT_TRUE(port_.Close());
  EXPECT_TRUE(port_.Close());  // closed already
}

TEST_F(SerialPortTest, IsExclusiveAndRaisesDtrAndRtsWhileOpen) {
  OpenPort();
  EXPECT_TRUE(lines_.IsDtrRaised());
  EXPECT_TRUE(lines_.IsRtsRaised());
  platform::CEvent otherAbort(true, false);
  CSerialPort other(otherAbort, &log_, dir_.Path(), lines_, testsupport::FastSerialTimes());
  EXPECT_FALSE(other.Open(kCom, 19200, 'E', '7', '1'));
  EXPECT_EQ(other.LastError(), static_cast<uint32_t>(EBUSY));
  port_.Close();
  EXPECT_FALSE(lines_.IsDtrRaised());  // the modem hangs up
  EXPECT_TRUE(other.Open(kCom, 19200, 'E', '7', '1'));
}

TEST_F(SerialPortTest, ModemLinesFollowTheFarEndAndReadAsOffWhenClosed) {
  lines_.Raise(kModemCarrierOn);
  EXPECT_FALSE(port_.IsDsrOn());  // closed
  EXPECT_EQ(port_.GetModemStatus(), 0u);
  OpenPort();
  EXPECT_TRUE(port_.IsDsrOn());
  EXPECT_TRUE(port_.IsCtsOn());
  EXPECT_TRUE(port_.IsCarrierOn());
  lines_.Drop(kModemDsrOn | kModemCtsOn | kModemCarrierOn);
  EXPECT_FALSE(port_.IsDsrOn());
  EXPECT_FALSE(port_.IsCtsOn());
  EXPECT_FALSE(port_.IsCarrierOn());
  EXPECT_TRUE(port_.ClearDtr());
  EXPECT_FALSE(lines_.IsDtrRaised());
  EXPECT_TRUE(port_.SetDtr());
  EXPECT_TRUE(port_.ClearRts());
  EXPECT_FALSE(lines_.IsRtsRaised());
}

TEST_F(SerialPortTest, ReadLineSkipsBlankLinesAndKeepsTheBytesAfterTheLineFeed) {
  OpenPort();
  struct Case {
    const char* name;
    std::string arrives;
    std::vector<std::string> lines;  // ReadLine results, in order
    std::string left;                // what Read then gives
  } cases[] = {
      {"verbose OK", "\r\nOK\r\n", {"OK"}, ""},
      {"ENQ with CONNECT", "\r\nCONNECT 19200\r\n\x05", {"CONNECT 19200"}, "\x05"},
      {"two lines in one read", "\r\nBUSY\r\n\r\nNO CARRIER\r\n", {"BUSY", "NO CARRIER"}, ""},
      {"bare line feeds", "A\nB\n\nC", {"A", "B"}, "\nC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrived(c.arrives);
    for (const std::string& expected : c.lines) {
      std::string line;
      ASSERT_EQ(port_.ReadLine(1000, line), SerialResult::kOk);
      EXPECT_EQ(Visible(line), Visible(expected));
    }
    EXPECT_EQ(port_.BytesWaiting(), c.left.size());
    EXPECT_EQ(Visible(port_.Read()), Visible(c.left));
  }
  std::string line = "stale";
  EXPECT_EQ(port_.ReadLine(20, line), SerialResult::kTimeout);
  EXPECT_EQ(line, "");
}

TEST_F(SerialPortTest, KeptBytesComeFirstAndPurgeDropsThem) {
  OpenPort();
  Arrived("\r\nOK\r\nabc");
  std::string line;
  ASSERT_EQ(port_.ReadLine(1000, line), SerialResult::kOk);
  Arrived("def");
  EXPECT_EQ(port_.Read(2), "ab");
  EXPECT_EQ(port_.Read(), "cdef");
  Arrived("\r\nOK\r\nghi");
  ASSERT_EQ(port_.ReadLine(1000, line), SerialResult::kOk);
  EXPECT_TRUE(port_.Purge());
  EXPECT_EQ(port_.BytesWaiting(), 0u);
  EXPECT_EQ(port_.Read(), "");
}

TEST_F(SerialPortTest, WaitForOkTakesTheWordOrTheNumericReply) {
  OpenPort();
  for (const std::string reply : {"\r\nOK\r\n", "0\r", "\r\nO", "K\r\n"}) {
    FarEndSends(reply);
    if (reply == "\r\nO") continue;  // the word split over two reads
    EXPECT_EQ(port_.WaitForOk(1000), SerialResult::kOk) << Visible(reply);
  }
  FarEndSends("\r\nERROR\r\n");
  EXPECT_EQ(port_.WaitForOk(50), SerialResult::kTimeout);
}

TEST_F(SerialPortTest, WaitForByteAndReadUntilPromptKeepWhatFollows) {
  OpenPort();
  Arrived(std::string(1, ControlChar::kENQ) + "rest");
  EXPECT_EQ(port_.WaitForByte(ControlChar::kENQ, 1000), SerialResult::kOk);
  EXPECT_EQ(port_.Read(), "rest");
  Arrived("X");
  EXPECT_EQ(port_.WaitForByte(ControlChar::kENQ, 1000), SerialResult::kFailed);
  EXPECT_EQ(port_.WaitForByte(ControlChar::kENQ, 20), SerialResult::kTimeout);

  Arrived("Terminal? what? 42");
  std::string text;
  EXPECT_EQ(port_.ReadUntilPrompt(text, 1000), SerialResult::kOk);
  EXPECT_EQ(text, "Terminal?");
  EXPECT_EQ(port_.ReadUntilPrompt(text, 1000), SerialResult::kOk);
  EXPECT_EQ(text, "what?");
  EXPECT_EQ(port_.ReadUntilPrompt(text, 20), SerialResult::kTimeout);
  EXPECT_EQ(text, "42");
}

TEST_F(SerialPortTest, TheWatcherWakesWaitsOnCarrierChanges) {
  OpenPort();
  EXPECT_FALSE(port_.WaitForCarrier(20));
  // Each change waits until the port has seen the one before, so a busy
  // machine cannot fold the raise and the drop into one look of the watcher.
  // The pauses put the changes into the waits (a wait that starts late finds
  // the change made and ends the same way); only the event or the carrier
  // lost ends them long before kLongMs.
  platform::CEvent carrierSeen{true, false};
  std::thread farEnd([this, &carrierSeen] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lines_.Raise(kModemCarrierOn);
    if (!carrierSeen.Wait(kLongMs)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    FarEndSends("Login");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lines_.Drop(kModemCarrierOn);
  });
  EXPECT_TRUE(port_.WaitForCarrier(kLongMs));
  carrierSeen.Set();
  std::string text;
  EXPECT_EQ(port_.ReadUntilPrompt(text, kLongMs), SerialResult::kCarrierLost);
  EXPECT_EQ(text, "Login");
  farEnd.join();
}

// The test's lines, telling when the thread that made them (the port's
// owner, not its watcher) looks at the modem lines.
class COwnerWatchedLines : public platform::ISerialLines {
 public:
  explicit COwnerWatchedLines(platform::ISerialLines& lines) : lines_(lines) {}
  uint32_t ApplySettings(int fd, const termios& wanted, termios& taken) override {
    return lines_.ApplySettings(fd, wanted, taken);
  }
  uint32_t GetModemLines(int fd, uint32_t& lines) override {
    const uint32_t code = lines_.GetModemLines(fd, lines);
    if (std::this_thread::get_id() == owner_) ownerLooked.Set();
    return code;
  }
  uint32_t SetLine(int fd, platform::SerialLine line, bool raised) override {
    return lines_.SetLine(fd, line, raised);
  }

  platform::CEvent ownerLooked{false, false};

 private:
  platform::ISerialLines& lines_;
  const std::thread::id owner_ = std::this_thread::get_id();
};

TEST_F(SerialPortTest, AWaitOnTheCarrierEndsWithinALookOfAChangeTheWatcherDidNotSee) {
  // A slow watcher: the carrier comes and goes between two of its looks, so
  // it sees no change and sets no event, while the waiting caller saw the
  // carrier on (it falls once the wait has looked). Each wait looks at the
  // lines itself once a period.
  constexpr uint32_t kPeriodMs = 500;
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::LinkComPort(dir.Path(), kCom, far_.DevicePath()));
  CSerialPortTimes times = testsupport::FastSerialTimes();
  times.lineCheckPeriodMs = kPeriodMs;
  times.dtrCarrierLossMs = kLongMs;
  times.hangUpReplyMs = kLongMs;
  COwnerWatchedLines lines(lines_);
  CSerialPort port(abort_, &log_, dir.Path(), lines, times);
  ASSERT_TRUE(port.Open(kCom, 19200, 'E', '7', '1'));
  const struct {
    const char* label;
    std::function<bool()> wait;
    bool answersOk;  // the modem says OK once it has hung up
  } cases[] = {
      {"hang-up by DTR", [&port] { return port.HangUpByDtr(); }, true},
      {"input on carrier", [&port] { return port.WaitForInputOnCarrier(kLongMs) == SerialResult::kCarrierLost; },
       false},
      {"prompt", [&port] { std::string text; return port.ReadUntilPrompt(text, kLongMs) == SerialResult::kCarrierLost; },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    lines_.Raise(kModemCarrierOn);
    lines.ownerLooked.Reset();
    std::thread farEnd([this, &lines, &c] {
      if (!lines.ownerLooked.Wait(kLongMs)) return;
      lines_.Drop(kModemCarrierOn);
      if (c.answersOk) FarEndSends("\r\nOK\r\n");
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.wait());
    // Ended by a look at the lines, not by the time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongMs / 2));
    farEnd.join();
  }
}

TEST_F(SerialPortTest, TheAbortEventEndsEveryWait) {
  OpenPort();
  const std::function<bool()> waits[] = {
      [this] { std::string line; return port_.ReadLine(kLongMs, line) == SerialResult::kAborted; },
      [this] { return port_.WaitForOk(kLongMs) == SerialResult::kAborted; },
      [this] { return port_.WaitForByte(ControlChar::kENQ, kLongMs) == SerialResult::kAborted; },
      [this] { std::string text; return port_.ReadUntilPrompt(text, kLongMs) == SerialResult::kAborted; },
      [this] { return port_.WaitForInput(kLongMs) == SerialResult::kAborted; },
      [this] {
        lines_.Raise(kModemCarrierOn);
        const bool aborted = port_.WaitForInputOnCarrier(kLongMs) == SerialResult::kAborted;
        lines_.Drop(kModemCarrierOn);
        return aborted;
      },
      [this] { return port_.WaitAbort(kLongMs) == SerialResult::kAborted; },
      [this] { return !port_.WaitForCarrier(kLongMs); },
      [this] { return port_.SendAtCommand("AT", kLongMs) == SerialResult::kAborted; },
      [this] { return !port_.HangUp(); },
  };
  for (size_t i = 0; i < std::size(waits); ++i) {
    abort_.Reset();
    std::thread owner([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); abort_.Set(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(waits[i]()) << "wait " << i;
    // Ended by the event, not by its time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongMs / 2)) << "wait " << i;
    owner.join();
  }
  // Set before the call: nothing is sent.
  FarEndReceives(64, 20);  // what the AT command sent before it ended
  EXPECT_EQ(port_.WriteBytes("ATZ\r", 1000), SerialResult::kAborted);
  EXPECT_EQ(FarEndReceives(1, 20), "");
}

TEST_F(SerialPortTest, InputAfterAReadWakesAWaitThatBeganBeforeIt) {
  // A slow watcher: a byte that comes after a read, while the watcher still
  // counts the byte that was read, is new input all the same.
  testsupport::TempDir dir;
  ASSERT_TRUE(testsupport::LinkComPort(dir.Path(), kCom, far_.DevicePath()));
  CSerialPortTimes times = testsupport::FastSerialTimes();
  times.lineCheckPeriodMs = 200;
  CSerialPort port(abort_, &log_, dir.Path(), lines_, times);
  ASSERT_TRUE(port.Open(kCom, 19200, 'E', '7', '1'));
  FarEndSends("a");
  ASSERT_EQ(port.WaitForByte('a', kLongMs), SerialResult::kOk);
  std::thread farEnd([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FarEndSends("b");
  });
  EXPECT_EQ(port.WaitForByte('b', 3000), SerialResult::kOk);
  farEnd.join();
}

TEST_F(SerialPortTest, WaitForInputOnCarrierEndsOnInputOrCarrierLoss) {
  OpenPort();
  lines_.Raise(kModemCarrierOn);
  EXPECT_EQ(port_.WaitForInputOnCarrier(20), SerialResult::kTimeout);
  FarEndSends("c");
  EXPECT_EQ(port_.WaitForInputOnCarrier(kLongMs), SerialResult::kOk);
  lines_.Drop(kModemCarrierOn);
  EXPECT_EQ(port_.WaitForInputOnCarrier(kLongMs), SerialResult::kCarrierLost);  // before the byte waiting
  port_.Close();
  EXPECT_EQ(port_.WaitForInputOnCarrier(0), SerialResult::kFailed);
}

TEST_F(SerialPortTest, WritesGoOutWholeOrNotAtAll) {
  OpenPort();
  EXPECT_EQ(port_.WriteBytes("", 1000), SerialResult::kOk);
  EXPECT_EQ(port_.WriteBytes(std::string(CSerialPort::kWriteBufferSize + 1, 'x'), 1000), SerialResult::kFailed);
  EXPECT_EQ(FarEndReceives(1, 20), "");

  const std::string whole(CSerialPort::kWriteBufferSize, 'y');
  std::string received;
  std::thread farEnd([&] { received = FarEndReceives(whole.size(), 1000); });
  EXPECT_EQ(port_.WriteBytes(whole, 2000), SerialResult::kOk);
  farEnd.join();
  EXPECT_EQ(received, whole);

  EXPECT_TRUE(port_.TransmitChar(ControlChar::kACK));
  EXPECT_EQ(FarEndReceives(1), std::string(1, ControlChar::kACK));

  port_.Close();
  EXPECT_EQ(port_.WriteBytes("AT\r", 1000), SerialResult::kFailed);
  EXPECT_FALSE(port_.TransmitChar('x'));
}

TEST_F(SerialPortTest, AWriteTheFarEndNeverTakesTimesOut) {
  OpenPort();
  // Nobody reads the far end: the line's buffers fill and a write stalls.
  const std::string block(CSerialPort::kWriteBufferSize, 'z');
  SerialResult result = SerialResult::kOk;
  for (int i = 0; i < 256 && result == SerialResult::kOk; ++i) result = port_.WriteBytes(block, 30);
  EXPECT_EQ(result, SerialResult::kTimeout);
  EXPECT_EQ(log_.Count("TIMED OUT! on TRANSMIT!! [COMSTAT [cbInQue = 0,cbOutQue = "), 1u) << log_.Text();
}

TEST(FormatComStatTest, KeepsItsLayout) {
  struct Case {
    platform::CSerialQueueState state;
    const char* text;
  } cases[] = {
      {{0, 0, false, false}, "COMSTAT [cbInQue = 0,cbOutQue = 0, ctsHold = 0,DsrHold = 0]"},
      {{12, 4095, true, false}, "COMSTAT [cbInQue = 12,cbOutQue = 4095, ctsHold = 1,DsrHold = 0]"},
      {{1, 2, false, true}, "COMSTAT [cbInQue = 1,cbOutQue = 2, ctsHold = 0,DsrHold = 1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatComStat(c.state), c.text);
}

}  // namespace
