#include "platform/SerialDevice.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modemsim/PseudoTerminal.h"
#include "modemsim/SimulatedSerialLines.h"
#include "support/TempDir.h"

namespace {

using platform::CSerialDevice;
using platform::CSerialFraming;
using platform::FdWait;

const CSerialFraming k7E1{19200, 'E', 7, 1};

// What the far end has received within a short wait.
std::string FarEndReads(CPseudoTerminal& pty) {
  std::string received;
  while (pty.WaitReadable(received.empty() ? 1000 : 20, nullptr) == FdWait::kReady) {
    char buffer[256];
    size_t got = 0;
    if (pty.Read(buffer, sizeof buffer, got) != 0 || got == 0) break;
    received.append(buffer, got);
  }
  return received;
}

class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.IsOpen()) << pty_.OpenError(); }

  CPseudoTerminal pty_;
  CSimulatedSerialLines lines_;
};

TEST_F(SerialDeviceTest, OpensRawExclusiveWithFlowControlAndRaisesDtrAndRts) {
  CSerialDevice device(lines_);
  ASSERT_EQ(device.Open(pty_.DevicePath(), k7E1), 0u);
  EXPECT_TRUE(lines_.IsDtrRaised());
  EXPECT_TRUE(lines_.IsRtsRaised());

  termios taken{};
  ASSERT_EQ(::tcgetattr(device.Fd(), &taken), 0);
  EXPECT_EQ(cfgetospeed(&taken), static_cast<speed_t>(B19200));
  EXPECT_EQ(cfgetispeed(&taken), static_cast<speed_t>(B19200));
  for (tcflag_t flag : {tcflag_t{CLOCAL}, tcflag_t{HUPCL}, tcflag_t{CRTSCTS}, tcflag_t{CREAD}}) EXPECT_TRUE(taken.c_cflag & flag) << flag;
  for (tcflag_t flag : {tcflag_t{INPCK}, tcflag_t{IXON}, tcflag_t{IXOFF}, tcflag_t{IXANY}, tcflag_t{ICRNL}}) EXPECT_FALSE(taken.c_iflag & flag) << flag;
  for (tcflag_t flag : {tcflag_t{ICANON}, tcflag_t{ECHO}, tcflag_t{ISIG}}) EXPECT_FALSE(taken.c_lflag & flag) << flag;
  EXPECT_EQ(taken.c_cc[VMIN], 0);
  EXPECT_EQ(taken.c_cc[VTIME], 0);
  EXPECT_TRUE(::fcntl(device.Fd(), F_GETFD) & FD_CLOEXEC);

  // A second opener is refused while the first holds it, and gets it once
  // the first has closed.
  CSerialDevice second(lines_);
  EXPECT_EQ(second.Open(pty_.DevicePath(), k7E1), static_cast<uint32_t>(EBUSY));
  EXPECT_FALSE(second.IsOpen());
  device.Close();
  EXPECT_EQ(second.Open(pty_.DevicePath(), k7E1), 0u);
}

TEST_F(SerialDeviceTest, FailsWhenTheDeviceDoesNotKeepSevenBitsEvenParity) {
  // A bare pseudo-terminal keeps eight bits without parity whatever it is
  // told: the settings call may even report success, and only the settings
  // read back show the refusal (the C library reports some as EINVAL).
  const auto refused = ::testing::AnyOf(platform::kFramingNotTaken, static_cast<uint32_t>(EINVAL));
  lines_.SetKeepsFraming(false);
  CSerialDevice device(lines_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT(device.Open(pty_.DevicePath(), k7E1), refused);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_FALSE(lines_.IsDtrRaised());
  }

  // The real lines on a pseudo-terminal: refused at the same step.
  CSerialDevice real;
  EXPECT_THAT(real.Open(pty_.DevicePath(), k7E1), refused);
  // Eight bits without parity is what it keeps; the lines are then what fails.
  EXPECT_EQ(real.Open(pty_.DevicePath(), CSerialFraming{19200, 'N', 8, 1}), static_cast<uint32_t>(ENOTTY));
}

TEST_F(SerialDeviceTest, RefusesWhatIsNoSerialDeviceAndFramingsItDoesNotKnow) {
  testsupport::TempDir dir;
  const std::string plain = dir / "plain";
  ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
  CSerialDevice device(lines_);
  EXPECT_EQ(device.Open(dir / "missing", k7E1), static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(device.Open(plain, k7E1), static_cast<uint32_t>(ENOTTY));
  for (const CSerialFraming& framing : {CSerialFraming{4800, 'E', 7, 1}, CSerialFraming{19200, 'M', 7, 1},
                                        CSerialFraming{19200, 'E', 6, 1}, CSerialFraming{19200, 'E', 7, 3}}) {
    EXPECT_EQ(device.Open(pty_.DevicePath(), framing), static_cast<uint32_t>(EINVAL));
  }
  EXPECT_FALSE(device.IsOpen());
}

TEST_F(SerialDeviceTest, CarriesBytesBothWaysCountsAndPurgesTheInputQueue) {
  CSerialDevice device(lines_);
  ASSERT_EQ(device.Open(pty_.DevicePath(), k7E1), 0u);
  char buffer[64];
  size_t got = 99;
  EXPECT_EQ(device.Read(buffer, sizeof buffer, got), 0u);  // nothing queued is no failure
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(pty_.WriteAll("\r\nOK\r\n", 1000, nullptr));
  ASSERT_EQ(device.WaitReadable(1000, nullptr), FdWait::kReady);
  uint32_t queued = 0;
  ASSERT_EQ(device.InputQueued(queued), 0u);
  EXPECT_EQ(queued, 6u);
  ASSERT_EQ(device.Read(buffer, 3, got), 0u);
  EXPECT_EQ(std::string(buffer, got), "\r\nO");
  ASSERT_EQ(device.Purge(true, false), 0u);
  ASSERT_EQ(device.InputQueued(queued), 0u);
  EXPECT_EQ(queued, 0u);

  size_t written = 0;
  ASSERT_EQ(device.Write("ATH0\r", 5, written), 0u);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(FarEndReads(pty_), "ATH0\r");
  platform::CSerialQueueState state;
  ASSERT_EQ(device.QueueState(state), 0u);
  EXPECT_EQ(state.outQueue, 0u);
  EXPECT_FALSE(state.ctsHold);
}

TEST_F(SerialDeviceTest, ReportsTheModemLinesAndDrivesDtr) {
  CSerialDevice device(lines_);
  uint32_t lines = 1;
  EXPECT_NE(device.ModemLines(lines), 0u);  // closed
  EXPECT_EQ(lines, 0u);
  ASSERT_EQ(device.Open(pty_.DevicePath(), k7E1), 0u);
  lines_.Raise(platform::kModemCarrierOn);
  lines_.Drop(platform::kModemCtsOn);
  ASSERT_EQ(device.ModemLines(lines), 0u);
  EXPECT_EQ(lines, platform::kModemCarrierOn | platform::kModemDsrOn);
  ASSERT_EQ(device.SetLine(platform::SerialLine::kDtr, false), 0u);
  EXPECT_FALSE(lines_.IsDtrRaised());
  EXPECT_TRUE(lines_.IsRtsRaised());
  EXPECT_EQ(device.SetBaudRate(115200), 0u);
  EXPECT_EQ(device.SetBaudRate(4800), static_cast<uint32_t>(EINVAL));
}

// A host in a process of its own and a modem simulator in this one share the
// lines through a file: the carrier raised here is seen there, the DTR set
// there is seen here, and a file that is not one of these is refused.
TEST(SharedSerialLinesTest, CarryTheLinesBetweenProcesses) {
  testsupport::TempDir dir;
  const std::string path = dir / "lines";
  CSimulatedSerialLines farEnd;
  farEnd.Drop(platform::kModemCtsOn);  // kept when the file is made
  ASSERT_EQ(farEnd.ShareThrough(path, true), 0u);
  farEnd.Raise(platform::kModemCarrierOn);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CSimulatedSerialLines host;
    uint32_t lines = 0;
    const bool shared = host.ShareThrough(path, false) == 0 && host.GetModemLines(0, lines) == 0 &&
                        lines == (platform::kModemCarrierOn | platform::kModemDsrOn) &&
                        host.SetLine(0, platform::SerialLine::kDtr, true) == 0;
    ::_exit(shared ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(farEnd.IsDtrRaised());
  EXPECT_FALSE(farEnd.IsRtsRaised());

  CSimulatedSerialLines other;
  EXPECT_EQ(other.ShareThrough(dir / "absent", false), static_cast<uint32_t>(ENOENT));
  std::ofstream(dir / "short") << "x";
  EXPECT_EQ(other.ShareThrough(dir / "short", false), static_cast<uint32_t>(EINVAL));
  EXPECT_TRUE(other.IsCarrierOn() == false && other.ModemLines() == (platform::kModemDsrOn | platform::kModemCtsOn));
}

TEST(SerialDevicePathTest, ComNIsTheWorkingFolderEntryWhenPresentElseTtyS) {
  testsupport::TempDir dir;
  EXPECT_EQ(platform::SerialDevicePath(dir.Path(), 1), "/dev/ttyS0");
  EXPECT_EQ(platform::SerialDevicePath(dir.Path(), 12), "/dev/ttyS11");
  // A link a person points at an adapter counts even before the adapter is
  // plugged in: the open then fails rather than quietly taking another port.
  std::filesystem::create_symlink("/dev/ttyUSB9-not-there", dir / "COM3");
  EXPECT_EQ(platform::SerialDevicePath(dir.Path(), 3), dir / "COM3");
  EXPECT_EQ(platform::SerialDevicePath(dir.Path(), 31), "/dev/ttyS30");
}

}  // namespace
