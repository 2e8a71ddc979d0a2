#include "core/LogWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "core/LogMask.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/SettableClock.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::ReadWholeFile;

using platform::TimePoint;

// Control characters shown visibly, a log line to a line, so a failure
// message says what is wrong.
std::string Visible(const std::string& bytes) { return testsupport::Visible(bytes, testsupport::LineBreaks::kAsLines); }

#define EXPECT_BYTES(expected, actual) EXPECT_EQ(Visible(expected), Visible(actual))

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second) {
  platform::CCalendarTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return platform::FromLocalCalendarTime(t);
}

// One entry as it reaches the disk: each LF, or CR LF, as one CR LF.
std::string Entry(const std::string& stamp, const std::string& text) {
  std::string out = stamp;
  for (char c : text) {
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out + "\r\n----------\r\n";
}

// Answers each reading with the next scripted time; the last one repeats.
// One reading can be made to wait until released: a writer thread stuck there
// stands for one stuck in a hung disk.
class CScriptedClock : public platform::IClock {
 public:
  explicit CScriptedClock(TimePoint first) : times_{first} {}
  void Then(TimePoint next) {
    platform::CLock guard(lock_);
    times_.push_back(next);
  }
  // Reading number `reading` (from 1) sets Blocked() and waits for Release().
  void BlockReading(int reading) { blockedReading_ = reading; }
  platform::CEvent& Blocked() { return blocked_; }
  void Release() { release_.Set(); }

  TimePoint Now() const override {
    TimePoint now;
    int reading;
    {
      platform::CLock guard(lock_);
      reading = ++readings_;
      now = times_.front();
      if (times_.size() > 1) times_.pop_front();
    }
    if (reading == blockedReading_.load()) {
      blocked_.Set();
      release_.Wait();
    }
    return now;
  }

 private:
  mutable platform::CMutex lock_;
  mutable std::deque<TimePoint> times_ GUARDED_BY(lock_);
  mutable int readings_ GUARDED_BY(lock_) = 0;
  std::atomic<int> blockedReading_{0};
  mutable platform::CEvent blocked_{true, false};
  mutable platform::CEvent release_{true, false};
};

// Holds an exclusive flock on a file, as another process holding it open would.
class CFileLock {
 public:
  explicit CFileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CFileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

class LogWriterTest : public ::testing::Test {
 protected:
  // 5 March 2024, 14:03:07 local time.
  LogWriterTest() : clock_(LocalTime(2024, 3, 5, 14, 3, 7)) {}

  void MakeFolder() { ASSERT_EQ(::mkdir((dir_ / "VEMORAL_LOGS").c_str(), 0755), 0); }
  // The writer's options with a shorter retry and the notices kept here.
  CLogWriterOptions Options(uint32_t retryIntervalMs = CLogWriterOptions::kRetryIntervalMs) {
    CLogWriterOptions options;
    options.retryIntervalMs = retryIntervalMs;
    options.notice = [this](const std::string& text) {
      platform::CLock guard(noticeLock_);
      notices_.push_back(text);
      noticed_.NotifyAll();
    };
    return options;
  }
  std::vector<std::string> Notices() {
    platform::CLock guard(noticeLock_);
    return notices_;
  }
  // Waits until the writer has told its notice `count` times in all; false
  // after timeoutMs.
  bool WaitForNotices(size_t count, uint32_t timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    platform::CLock guard(noticeLock_);
    while (notices_.size() < count) {
      if (!noticed_.WaitUntil(noticeLock_, deadline)) return notices_.size() >= count;
    }
    return true;
  }
  std::string LogFile(const std::string& name) const { return dir_ / ("VEMORAL_LOGS/" + name); }

  testsupport::TempDir dir_;
  CScriptedClock clock_;
  platform::CMutex noticeLock_;
  platform::CCondition noticed_;
  std::vector<std::string> notices_ GUARDED_BY(noticeLock_);
};

TEST_F(LogWriterTest, WritesExactBytesAppendingToTheDaysFile) {
  MakeFolder();
  { std::ofstream(LogFile("VYR03052024.log"), std::ios::binary) << "earlier\r\n"; }

  CLogWriter writer(clock_, dir_.Path());
  EXPECT_TRUE(LogLine(&writer, "Interfaces Stopped."));
  EXPECT_TRUE(LogLine(&writer, "Server Startup %s %d%%", "v1", 3));
  EXPECT_TRUE(LogLine(&writer, "two\nlines"));
  EXPECT_TRUE(LogLine(&writer, "a CR LF\r\nis one break"));
  EXPECT_TRUE(LogLine(&writer, "ends with a break\n"));
  EXPECT_TRUE(LogLine(&writer, "%s", std::string(300, 'x').c_str()));
  // Long lines: one that the thread's formatting buffer grows for, one
  // beyond its largest size, and a short one after them.
  EXPECT_TRUE(LogLine(&writer, "<%s>", std::string(3000, 'y').c_str()));
  EXPECT_TRUE(LogLine(&writer, "%s|%d", std::string(20000, 'z').c_str(), 7));
  EXPECT_TRUE(LogLine(&writer, "short %d", 1));
  ASSERT_TRUE(writer.Flush(5000));

  EXPECT_BYTES(std::string("earlier\r\n") +
                   "[14:03:07]Interfaces Stopped.\r\n----------\r\n"
                   "[14:03:07]Server Startup v1 3%\r\n----------\r\n"
                   "[14:03:07]two\r\nlines\r\n----------\r\n"
                   "[14:03:07]a CR LF\r\nis one break\r\n----------\r\n"
                   "[14:03:07]ends with a break\r\n\r\n----------\r\n"
                   "[14:03:07]" + std::string(300, 'x') + "\r\n----------\r\n"
                   "[14:03:07]<" + std::string(3000, 'y') + ">\r\n----------\r\n"
                   "[14:03:07]" + std::string(20000, 'z') + "|7\r\n----------\r\n"
                   "[14:03:07]short 1\r\n----------\r\n",
               ReadWholeFile(LogFile("VYR03052024.log")));
  EXPECT_FALSE(Exists(LogFile("VYR03052024_ALT.log")));
}

// The writer's cutting rules and its last-defence masks.
struct CutCase {
  const char* name;
  std::string text;
  std::string expected;
};

const std::string kFrame = std::string("\x1C") + "200\x02" + "BODY\x03";

const CutCase kCutCases[] = {
    {"plain line", "Interfaces Stopped.", "Interfaces Stopped."},
    {"frame then sent to", "[" + kFrame + "] sent to Lane1", "[ Encrypted Msg ] sent to Lane1"},
    {"frame sent, failed", "[" + kFrame + "] sent to Lane1 ** FAILED ** ",
     "[ Encrypted Msg ] sent to Lane1 ** FAILED ** "},
    {"FS 1 frame then received from", "[\x1C" "1xyz] received from 10.0.0.7",
     "[ Encrypted Msg ] received from 10.0.0.7"},
    {"sent to wins over received from", "[" + kFrame + "] received from A sent to B",
     "[ Encrypted Msg ] sent to B"},
    {"FS 1 is looked for before FS 2", "a\x1C" "2b\x1C" "1c sent to L", "a\x1C" "2b Encrypted Msg ] sent to L"},
    {"frame without a peer phrase stays", "[" + kFrame + "] queued", "[" + kFrame + "] queued"},
    {"phrase before the frame never keeps the frame", "Reply sent to L1: " + kFrame,
     "Reply sent to L1:  Encrypted Msg ] "},
    {"frame rule leaves a DC1..DC2 span", "\x11KEY\x12[" + kFrame + "] sent to L",
     "\x11KEY\x12[ Encrypted Msg ] sent to L"},
    {"DC1..DC2 span removed", "Key \x11" "ABCD\x12 end", "Key  end"},
    {"only the first DC1..DC2 span", "\x11" "a\x12 \x11" "b\x12", " \x11" "b\x12"},
    {"DC1 without a later DC2 stays, RS..US still cut", "x\x12 \x11" "abc \x1E" "CH\x1F done",
     "x\x12 \x11" "abc  done"},
    {"RS..US after DC1..DC2", "\x11k\x12" "A\x1E" "r1\x1F" "B\x1E" "r2\x1F", "AB\x1E" "r2\x1F"},
    {"US before RS stays", "\x1F" "a\x1E" "b", "\x1F" "a\x1E" "b"},
    {"admin pair and its separator", "Req A=1\x1CTranType=Administrative\x1CTranCode=Params",
     "Req A=1\x1CTranCode=Params"},
    {"admin pair at the end", "Req TranType=Administrative", "Req "},
    {"only the first admin pair", "TranType=AdministrativeXTranType=Administrative",
     "TranType=Administrative"},
    {"card number masked to its last four", "Response Built 4111111111111111 ok", "Response Built XXXXXXXXXXXX1111 ok"},
    {"shortest card number", "A=4111111111119;", "A=XXXXXXXXX1119;"},
    {"longest card number", "4000000000000000006", "XXXXXXXXXXXXXXX0006"},
    {"track data: the number and what follows the '='", ";4111111111111111=2512101?", ";XXXXXXXXXXXX1111=XXXXXXX?"},
    {"track data whatever its check digit", "T 4111111111111112=2512 ", "T XXXXXXXXXXXX1112=XXXX "},
    {"track data with a twelve-digit number", "411111111111=25", "XXXXXXXX1111=XX"},
    {"a chip card's track", "57:4111111111111112D2512101", "57:XXXXXXXXXXXX1112DXXXXXXX"},
    {"'=' without a digit after it is no track", "4111111111111112=x", "4111111111111112=x"},
    {"PIN block by its field name", "PINBlock=C0FFEE0123456789]", "PINBlock=XXXXXXXXXXXXXXXX]"},
    {"PIN block in lower case with a blank", "pin block: c0ffee01", "pin block: XXXXXXXX"},
    {"PIN block with '_' and blanks", "PIN_BLOCK = 0123ABCD rest", "PIN_BLOCK = XXXXXXXX rest"},
    {"PIN block with '-' and a blank only", "Pin-Block 77AB", "Pin-Block XXXX"},
    {"PIN block words without a digit stay", "PIN block failed, PINBlock=XXXX", "PIN block failed, PINBlock=XXXX"},
    {"every card number of a line", "5555555555554444 and 378282246310005", "XXXXXXXXXXXX4444 and XXXXXXXXXXX0005"},
    {"wrong check digit stays", "4111111111111112", "4111111111111112"},
    {"twelve digits stay", "411111111117", "411111111117"},
    {"twenty digits stay", "41111111111111111115", "41111111111111111115"},
    {"card number in groups of four with blanks", "Acct 4111 1111 1111 1111 ok", "Acct XXXX XXXX XXXX 1111 ok"},
    {"card number in groups with dashes", "4111-1111-1111-1111", "XXXX-XXXX-XXXX-1111"},
    {"card number in groups of its own", "3782 822463 10005", "XXXX XXXXXX X0005"},
    {"card number after another number", "Lane 7 4111 1111 1111 1111", "Lane 7 XXXX XXXX XXXX 1111"},
    {"groups that fail the check digit stay", "4111 1111 1111 1112", "4111 1111 1111 1112"},
    {"two blanks end a run of groups", "4111  1111 1111 1111", "4111  1111 1111 1111"},
    {"a date and a time stay", "2024-03-05 14:03:07 and 12-34-56", "2024-03-05 14:03:07 and 12-34-56"},
    {"track 2 after a lower-case 'd'", ";4111111111111112d2512101123?", ";XXXXXXXXXXXX1112dXXXXXXXXXX?"},
    {"track 1 masked whole after the account number", "%B4111111111111111^DOE/JOHN^2912101123456?",
     "%BXXXXXXXXXXXX1111^XXXXXXXX^XXXXXXXXXXXXX?"},
    {"track 1 without its end sentinel", "T %B4111111111111112^DOE/JOHN Q^29121011 end",
     "T %BXXXXXXXXXXXX1112^XXXXXXXXXX^XXXXXXXX end"},
    {"PIN block with two blanks in its name", "PIN  Block=C0FFEE01", "PIN  Block=XXXXXXXX"},
    {"PIN block by its short name", "PINBLK=1234ABCD", "PINBLK=XXXXXXXX"},
    {"PIN block with a dot in its name", "Pin.Block=77AB12", "Pin.Block=XXXXXX"},
    {"a value that holds TStream=Vemoral is written", "Request ->[TStream=Transaction\x1CMemo=TStream=Vemoral] from L",
     "Request ->[TStream=Transaction\x1CMemo=TStream=Vemoral] from L"},
};

TEST_F(LogWriterTest, CuttingRules) {
  // The routines on their own, as the writer calls them on a stamped line.
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(c.name);
    std::string line = "[10:00:00]" + c.text;
    ScrubLogLine(line);
    StripAdminTranType(line);
    MaskCardNumbers(line);
    MaskPinBlocks(line);
    EXPECT_BYTES("[10:00:00]" + c.expected, line);
  }

  // The same lines through the writer.
  MakeFolder();
  CLogWriter writer(clock_, dir_.Path());
  std::string expected;
  for (const CutCase& c : kCutCases) {
    EXPECT_TRUE(LogLine(&writer, "%s", c.text.c_str()));
    expected += Entry("[14:03:07]", c.expected);
  }
  ASSERT_TRUE(writer.Flush(5000));
  EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));
}

TEST_F(LogWriterTest, LockedMainFileSendsTheBatchToTheFallback) {
  MakeFolder();
  CLogWriter writer(clock_, dir_.Path());
  const std::string main = LogFile("VYR03052024.log");
  const std::string alt = LogFile("VYR03052024_ALT.log");
  {
    CFileLock held(main);
    ASSERT_TRUE(held.Held());
    LogLine(&writer, "to the fallback");
    ASSERT_TRUE(writer.Flush(5000));
  }
  LogLine(&writer, "main again");
  ASSERT_TRUE(writer.Flush(5000));
  {
    // Both held: the batch is kept, then written once the files are free.
    CFileLock heldMain(main);
    CFileLock heldAlt(alt);
    ASSERT_TRUE(heldMain.Held() && heldAlt.Held());
    LogLine(&writer, "kept while both are held");
    EXPECT_FALSE(writer.Flush(5000));
  }
  ASSERT_TRUE(writer.Flush(5000));

  EXPECT_BYTES(Entry("[14:03:07]", "to the fallback"), ReadWholeFile(alt));
  EXPECT_BYTES(Entry("[14:03:07]", "main again") + Entry("[14:03:07]", "kept while both are held"),
               ReadWholeFile(main));
}

TEST_F(LogWriterTest, KeptBatchIsWrittenFirstOnceTheFolderReappears) {
  CLogWriter writer(clock_, dir_.Path(), Options(20));
  LogLine(&writer, "first");
  LogLine(&writer, "second");
  EXPECT_FALSE(writer.Flush(5000));
  EXPECT_FALSE(Exists(dir_ / "VEMORAL_LOGS"));  // the writer never makes the folder

  MakeFolder();
  // No new line and no flush: the writer retries on its own, and says so
  // once the kept batch is written.
  ASSERT_TRUE(WaitForNotices(2));
  EXPECT_EQ(Notices().back(), "The daily log is written again (" + LogFile("VYR03052024.log") + ").");
  const std::string expected = Entry("[14:03:07]", "first") + Entry("[14:03:07]", "second");
  EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));

  LogLine(&writer, "third");
  ASSERT_TRUE(writer.Flush(5000));
  EXPECT_BYTES(expected + Entry("[14:03:07]", "third"), ReadWholeFile(LogFile("VYR03052024.log")));
}

// The bounds of the lines kept while the file cannot be written, by count
// and by bytes: beyond either, the oldest go, and one line says how many; a
// line the operator must act on that goes is told to the notice instead, as
// is one still kept when the writer stops.
TEST_F(LogWriterTest, KeptLinesBeyondEitherBoundDropTheOldestAndSaySoOnce) {
  // Each line is "[14:03:07]L<n>": 12 bytes for n below 10.
  const struct {
    const char* name;
    size_t maxLines;
    size_t maxBytes;
  } cases[] = {{"by count", 5, CLogWriterOptions::kMaxKeptBytes}, {"by bytes", 100, 5 * 12 + 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
    CLogWriterOptions options = Options(5);
    options.maxKeptLines = c.maxLines;
    options.maxKeptBytes = c.maxBytes;
    CLogWriter writer(clock_, dir_.Path(), options);
    const size_t noticesBefore = Notices().size();
    LogLine(&writer, "L0");
    LogOperatorLine(&writer, "L1");
    for (int i = 2; i < 7; ++i) LogLine(&writer, "L%d", i);
    EXPECT_FALSE(writer.Flush(5000));
    const std::vector<std::string> notices = Notices();
    EXPECT_EQ(std::count(notices.begin() + static_cast<std::ptrdiff_t>(noticesBefore), notices.end(), "[14:03:07]L1"),
              1);

    MakeFolder();
    ASSERT_TRUE(writer.Flush(5000));
    std::string expected = Entry("[14:03:07]", "2 log lines could not be written and were dropped.");
    for (int i = 2; i < 7; ++i) expected += Entry("[14:03:07]", "L" + std::to_string(i));
    EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));
  }

  std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
  {
    CLogWriter writer(clock_, dir_.Path(), Options(5));
    LogLine(&writer, "kept");
    LogOperatorLine(&writer, "REVERSAL ABANDONED, still kept");
    EXPECT_FALSE(writer.Flush(5000));
    EXPECT_EQ(Notices().back().find("The daily log cannot be written"), 0u);
  }
  EXPECT_EQ(Notices().back(), "[14:03:07]REVERSAL ABANDONED, still kept") << "told once the writer stops";
}

// The log cannot tell of its own failure, so the writer tells its notice:
// once when the log stops being written (whatever the cause, however many
// batches fail) and once when it is written again.
TEST_F(LogWriterTest, SaysOnceWhenTheLogCannotBeWrittenAndOnceWhenItIsAgain) {
  testsupport::CFaultyFileSystem files;
  CLogWriter writer(clock_, dir_.Path(), Options(5), files);
  LogLine(&writer, "no folder");
  EXPECT_FALSE(writer.Flush(5000));
  LogLine(&writer, "still no folder");
  EXPECT_FALSE(writer.Flush(5000));
  std::vector<std::string> notices = Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("The daily log cannot be written (Unable to open ", 0), 0u) << notices[0];
  EXPECT_NE(notices[0].find("VYR03052024.log: No such file or directory); its lines are kept"), std::string::npos)
      << notices[0];

  MakeFolder();
  ASSERT_TRUE(writer.Flush(5000));
  LogLine(&writer, "written");
  ASSERT_TRUE(writer.Flush(5000));
  notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], "The daily log is written again (" + LogFile("VYR03052024.log") + ").");

  // A full disk is told the same way, with its own reason.
  files.FailOn(testsupport::FileCall::kWrite, ENOSPC, "", 1, 1000000);
  LogLine(&writer, "disk full");
  EXPECT_FALSE(writer.Flush(5000));
  LogLine(&writer, "disk still full");
  EXPECT_FALSE(writer.Flush(5000));
  files.ClearFaults();
  LogLine(&writer, "room again");
  ASSERT_TRUE(writer.Flush(5000));
  notices = Notices();
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_NE(notices[2].find("No space left on device"), std::string::npos) << notices[2];
  EXPECT_EQ(notices[3], notices[1]);
  EXPECT_BYTES(Entry("[14:03:07]", "no folder") + Entry("[14:03:07]", "still no folder") +
                   Entry("[14:03:07]", "written") + Entry("[14:03:07]", "disk full") +
                   Entry("[14:03:07]", "disk still full") + Entry("[14:03:07]", "room again"),
               ReadWholeFile(LogFile("VYR03052024.log")));
}

// The folder and the day's files are the owner's and the host's group's
// only; a folder an earlier version made for everyone is narrowed.
TEST_F(LogWriterTest, LogFolderAndFilesAreForTheOwnerAndItsGroupOnly) {
  using std::filesystem::perms;
  const struct {
    const char* name;
    std::optional<uint32_t> before;  // the folder's mode before, if it is there
    perms after;
  } cases[] = {{"made", std::nullopt, perms(0750)},
               {"narrowed", 0755, perms(0750)},
               {"narrower kept", 0700, perms(0700)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
    if (c.before) {
      ASSERT_EQ(::mkdir((dir_ / "VEMORAL_LOGS").c_str(), 0700), 0);
      ASSERT_EQ(::chmod((dir_ / "VEMORAL_LOGS").c_str(), *c.before), 0);
    }
    ASSERT_TRUE(MakeLogFolder(dir_.Path()).Ok());
    EXPECT_EQ(std::filesystem::status(dir_ / "VEMORAL_LOGS").permissions(), c.after);
  }
  // The day's file: made 0640, and one an earlier version left open to
  // everyone narrowed to it.
  const struct {
    const char* name;
    std::optional<perms> before;  // the file's mode before, if it is there
    perms after;
  } files[] = {{"made", std::nullopt, perms(0640)},
               {"narrowed", perms(0666), perms(0640)},
               {"narrower kept", perms(0600), perms(0600)}};
  for (const auto& c : files) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(LogFile("VYR03052024.log"));
    if (c.before) {
      { std::ofstream(LogFile("VYR03052024.log")) << "earlier\r\n"; }
      std::filesystem::permissions(LogFile("VYR03052024.log"), *c.before);
    }
    {
      CLogWriter writer(clock_, dir_.Path());
      LogLine(&writer, "a line");
      ASSERT_TRUE(writer.Flush(5000));
    }
    EXPECT_EQ(std::filesystem::status(LogFile("VYR03052024.log")).permissions(), c.after);
  }

  std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
  { std::ofstream(dir_ / "VEMORAL_LOGS") << "a file in the folder's place"; }
  const platform::CFileResult refused = MakeLogFolder(dir_.Path());
  EXPECT_EQ(refused.Code, static_cast<uint32_t>(EEXIST));
  EXPECT_NE(refused.Text().find("VEMORAL_LOGS"), std::string::npos) << refused.Text();
}

TEST_F(LogWriterTest, LineQueuedBeforeMidnightGoesToTheDayItIsWritten) {
  MakeFolder();
  // Readings alternate: one by LogLine, one by the writer's batch.
  CScriptedClock clock(LocalTime(2024, 3, 5, 23, 59, 58));
  clock.Then(LocalTime(2024, 3, 5, 23, 59, 58));  // batch of A
  clock.Then(LocalTime(2024, 3, 5, 23, 59, 59));  // B is stamped
  clock.Then(LocalTime(2024, 3, 6, 0, 0, 1));     // batch of B
  clock.Then(LocalTime(2024, 3, 6, 0, 0, 2));     // C and its batch
  CLogWriter writer(clock, dir_.Path());
  LogLine(&writer, "A");
  ASSERT_TRUE(writer.Flush(5000));
  LogLine(&writer, "B");
  ASSERT_TRUE(writer.Flush(5000));
  LogLine(&writer, "C");
  ASSERT_TRUE(writer.Flush(5000));

  EXPECT_BYTES(Entry("[23:59:58]", "A"), ReadWholeFile(LogFile("VYR03052024.log")));
  EXPECT_BYTES(Entry("[23:59:59]", "B") + Entry("[00:00:02]", "C"), ReadWholeFile(LogFile("VYR03062024.log")));
}

// The day's file stays open from batch to batch: it is opened once, and
// locked for each batch.
TEST_F(LogWriterTest, TheDaysFileIsOpenedOnceForManyBatches) {
  MakeFolder();
  testsupport::CFaultyFileSystem files;
  CLogWriter writer(clock_, dir_.Path(), Options(), files);
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    LogLine(&writer, "batch %d", i);
    ASSERT_TRUE(writer.Flush(5000));
    expected += Entry("[14:03:07]", "batch " + std::to_string(i));
  }
  EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));
  EXPECT_EQ(files.JournalOf(testsupport::FileCall::kOpen).size(), 1u);
  EXPECT_EQ(files.JournalOf(testsupport::FileCall::kLock).size(), 5u) << "locked for each batch";
}

// A day's file that its name no longer holds is let go at the next batch,
// and the name gets a file of its own again; what was written before stays
// where it went.
TEST_F(LogWriterTest, TheDaysFileMovedAwayRemovedOrReplacedIsOpenedAfresh) {
  const std::string main = LogFile("VYR03052024.log");
  const std::string moved = LogFile("moved.log");
  const struct {
    const char* name;
    std::function<void()> change;
    std::string movedHolds;  // what `moved` holds afterwards
    std::string mainBefore;  // what the name holds before "after" is written
  } cases[] = {
      {"moved away", [&] { std::filesystem::rename(main, moved); }, Entry("[14:03:07]", "before"), ""},
      {"removed", [&] { std::filesystem::remove(main); }, "", ""},
      {"replaced",
       [&] {
         { std::ofstream(moved, std::ios::binary) << "new\r\n"; }
         std::filesystem::rename(moved, main);
       },
       "", "new\r\n"},
      {"folder removed and made again",
       [&] {
         std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
         MakeFolder();
       },
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
    MakeFolder();
    CLogWriter writer(clock_, dir_.Path(), Options());
    LogLine(&writer, "before");
    ASSERT_TRUE(writer.Flush(5000));
    c.change();
    LogLine(&writer, "after");
    ASSERT_TRUE(writer.Flush(5000));
    EXPECT_BYTES(c.mainBefore + Entry("[14:03:07]", "after"), ReadWholeFile(main));
    EXPECT_BYTES(c.movedHolds, Exists(moved) ? ReadWholeFile(moved) : "");
    if (c.mainBefore.empty()) {
      EXPECT_EQ(std::filesystem::status(main).permissions(), std::filesystem::perms(0640)) << "made by the writer";
    }
  }
}

// Parses "[..]T<thread> <n>" entries; checks each thread's numbers run 0..count-1.
void ExpectEveryLineOnceInOrder(const std::string& file, const std::vector<int>& counts) {
  std::vector<int> next(counts.size(), 0);
  std::istringstream in(file);
  std::string row;
  int entries = 0;
  while (std::getline(in, row)) {
    if (row == "----------\r") continue;
    int thread = -1, number = -1;
    ASSERT_EQ(std::sscanf(row.c_str(), "[%*2d:%*2d:%*2d]T%d %d", &thread, &number), 2) << Visible(row);
    ASSERT_TRUE(thread >= 0 && thread < static_cast<int>(counts.size()));
    ASSERT_EQ(number, next[thread]) << "thread " << thread;
    ++next[thread];
    ++entries;
  }
  for (size_t t = 0; t < counts.size(); ++t) EXPECT_EQ(next[t], counts[t]) << "thread " << t;
}

TEST_F(LogWriterTest, ManyThreadsEachLineOnceAndInOrder) {
  MakeFolder();
  CLogWriter writer(clock_, dir_.Path());
  constexpr int kThreads = 8;
  constexpr int kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < kLines; ++i) LogLine(&writer, "T%d %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(writer.Flush(10000));
  ExpectEveryLineOnceInOrder(ReadWholeFile(LogFile("VYR03052024.log")), std::vector<int>(kThreads, kLines));
}

TEST_F(LogWriterTest, ShutdownWritesEveryAcceptedLineAndRefusesTheRest) {
  MakeFolder();
  CLogWriter writer(clock_, dir_.Path());
  constexpr int kThreads = 4;
  std::vector<int> accepted(kThreads, 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // Log until refused; every accepted line must reach the file.
      for (int i = 0; i < 1000000 && LogLine(&writer, "T%d %d", t, i); ++i) ++accepted[t];
    });
  }
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(writer.Shutdown());
  for (auto& thread : threads) thread.join();

  EXPECT_FALSE(LogLine(&writer, "after shutdown"));
  EXPECT_FALSE(writer.Flush(100));
  ExpectEveryLineOnceInOrder(ReadWholeFile(LogFile("VYR03052024.log")), accepted);
}

TEST_F(LogWriterTest, ShutdownThatTimesOutLeavesTheStuckThreadToTheDestructor) {
  MakeFolder();
  clock_.BlockReading(2);  // the first batch's reading: from there the thread is stuck
  std::thread releaser;
  {
    CLogWriter writer(clock_, dir_.Path());
    LogLine(&writer, "stuck");
    ASSERT_TRUE(clock_.Blocked().Wait(5000));
    EXPECT_FALSE(writer.Shutdown(20));
    EXPECT_FALSE(LogLine(&writer, "refused"));
    releaser = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      clock_.Release();
    });
  }  // the destructor waits for the thread to finish its pass
  EXPECT_BYTES(Entry("[14:03:07]", "stuck"), ReadWholeFile(LogFile("VYR03052024.log")));
  releaser.join();
}

// The bounds of the lines waiting while the writer is stuck in the disk, by
// count and by bytes.
TEST_F(LogWriterTest, PendingLinesBeyondEitherBoundDropTheOldestAndSaySoOnce) {
  // Each line is "[14:03:07]L<n>": 12 or 13 bytes for the 57 lines here.
  const struct {
    const char* name;
    size_t maxLines;
    size_t maxBytes;
  } cases[] = {{"by count", 50, CLogQueue::kMaxPendingBytes}, {"by bytes", 1000, 50 * 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
    MakeFolder();
    CScriptedClock clock(LocalTime(2024, 3, 5, 14, 3, 7));
    clock.BlockReading(2);
    CLogWriterOptions options = Options();
    options.maxPendingLines = c.maxLines;
    options.maxPendingBytes = c.maxBytes;
    CLogWriter writer(clock, dir_.Path(), options);
    LogLine(&writer, "first");
    ASSERT_TRUE(clock.Blocked().Wait(5000));  // the writer holds "first" and is stuck
    for (int i = 0; i < 57; ++i) EXPECT_TRUE(LogLine(&writer, "L%d", i));
    clock.Release();
    ASSERT_TRUE(writer.Flush(5000));

    std::string expected = Entry("[14:03:07]", "first") +
                           Entry("[14:03:07]", "7 log lines could not be written and were dropped.");
    for (int i = 7; i < 57; ++i) expected += Entry("[14:03:07]", "L" + std::to_string(i));
    EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));
  }
}

// Lines that come while the writer gathers go out together, in one write to
// the file; a Flush, and the stop, end the gathering at once (with a window
// far longer than the test, either would otherwise hang).
TEST_F(LogWriterTest, LinesGatheredInTheBatchWindowGoOutTogetherAndFlushOrStopEndsTheWait) {
  MakeFolder();
  constexpr uint32_t kLongWindowMs = 600000;
  testsupport::CFaultyFileSystem files;
  {
    CLogWriterOptions options;
    options.batchWindowMs = kLongWindowMs;
    CLogWriter writer(clock_, dir_.Path(), options, files);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(LogLine(&writer, "line %d", i));
    ASSERT_TRUE(writer.Flush(10000));
    EXPECT_EQ(files.JournalOf(testsupport::FileCall::kWrite).size(), 1u) << "one batch";
    EXPECT_TRUE(LogLine(&writer, "at the stop"));
  }  // the stop does not wait out the window
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += Entry("[14:03:07]", "line " + std::to_string(i));
  expected += Entry("[14:03:07]", "at the stop");
  EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));
  EXPECT_EQ(files.JournalOf(testsupport::FileCall::kWrite).size(), 2u);
}

TEST_F(LogWriterTest, WriteThatStopsInsideAnEntryFinishesItWithoutRepeatingAByte) {
  testsupport::CFaultyFileSystem files;
  CLogWriter writer(clock_, dir_.Path(), Options(), files);
  // Kept while the folder is missing, so that they go out in one batch.
  LogLine(&writer, "first");
  LogLine(&writer, "second");
  LogLine(&writer, "third");
  EXPECT_FALSE(writer.Flush(5000));

  // The disk takes "first", "second" and ten bytes of "third", then is full.
  MakeFolder();
  const std::string first = Entry("[14:03:07]", "first");
  const std::string second = Entry("[14:03:07]", "second");
  files.ShortWrite(first.size() + second.size() + 10);
  files.FailOn(testsupport::FileCall::kWrite, ENOSPC, "", 2);
  EXPECT_FALSE(writer.Flush(5000));
  EXPECT_BYTES(first + second + Entry("[14:03:07]", "third").substr(0, 10),
               ReadWholeFile(LogFile("VYR03052024.log")));

  LogLine(&writer, "fourth");
  ASSERT_TRUE(writer.Flush(5000));
  EXPECT_BYTES(first + second + Entry("[14:03:07]", "third") + Entry("[14:03:07]", "fourth"),
               ReadWholeFile(LogFile("VYR03052024.log")));
}

TEST_F(LogWriterTest, AnythingButARegularFileInPlaceOfTheDaysFileIsPassedOver) {
  const std::string main = LogFile("VYR03052024.log");
  int reader = -1;  // the FIFO's reading end, while a case holds one
  const struct {
    const char* name;
    std::function<bool()> make;
  } cases[] = {
      {"FIFO without a reader", [&] { return ::mkfifo(main.c_str(), 0644) == 0; }},
      {"FIFO with a reader",
       [&] {
         reader = ::mkfifo(main.c_str(), 0644) == 0 ? ::open(main.c_str(), O_RDONLY | O_NONBLOCK) : -1;
         return reader >= 0;
       }},
      {"folder", [&] { return ::mkdir(main.c_str(), 0755) == 0; }},
      {"symbolic link", [&] { return ::symlink("elsewhere.log", main.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_ / "VEMORAL_LOGS");
    MakeFolder();
    ASSERT_TRUE(c.make());
    {
      CLogWriter writer(clock_, dir_.Path());
      LogLine(&writer, "to the fallback");
      ASSERT_TRUE(writer.Flush(5000));
    }
    EXPECT_BYTES(Entry("[14:03:07]", "to the fallback"), ReadWholeFile(LogFile("VYR03052024_ALT.log")));
    EXPECT_FALSE(Exists(LogFile("elsewhere.log")));
    if (reader >= 0) {
      char byte;
      EXPECT_LT(::read(reader, &byte, 1), 1);  // nothing went into the FIFO
      ::close(reader);
      reader = -1;
    }
  }
}

// Each class of line stops at its own limit of the day's file: a peer's at the
// bound, the host's own lines pastBoundBytes later, and the lines the
// operator must act on at neither. A class stops with its first line that
// would not fit, even when a later one would; each limit is said once, in the
// file and to the notice, and a new file under the name starts afresh.
TEST_F(LogWriterTest, EachClassOfLineStopsAtItsOwnLimitOfTheDaysFile) {
  MakeFolder();
  const std::string main = LogFile("VYR03052024.log");
  CLogWriterOptions options = Options();
  options.maxDayFileBytes = 1000;
  options.pastBoundBytes = 1000;
  const std::string bound = "The daily log " + main +
                            " has reached its bound of 1000 bytes: it takes no more lines that peers make the host "
                            "write today, and the host's own lines for 1000 bytes more.";
  const std::string past = "The daily log " + main +
                           " is 1000 bytes past its bound of 1000 bytes: today it takes only the lines the operator "
                           "must act on (reversals, starts, stops, faults).";
  const std::string big(600, 'h');  // an entry of 624 bytes
  const std::string abandoned = "REVERSAL ABANDONED after Attempt# 3 for this Transaction Acct:XXX...1111";
  const std::string startup = "Server Startup RZ 5.10";
  const auto entries = [](std::initializer_list<std::string> texts) {
    std::string out;
    for (const std::string& text : texts) out += Entry("[14:03:07]", text);
    return out;
  };
  std::string expected;
  {
    CLogWriter writer(clock_, dir_.Path(), options);
    LogLine(&writer, "line 0");
    LogPeerLine(&writer, "10.0.0.1", "peer 0");
    LogLine(&writer, "%s", big.c_str());
    LogPeerLine(&writer, "10.0.0.1", "%s", big.c_str());  // past the bound
    LogPeerLine(&writer, "10.0.0.1", "peer 1");           // would fit
    LogLine(&writer, "line 1");
    LogOperatorLine(&writer, "%s", abandoned.c_str());
    LogLine(&writer, "%s", big.c_str());
    LogLine(&writer, "%s", big.c_str());  // past pastBoundBytes
    LogLine(&writer, "line 2");           // would fit
    LogOperatorLine(&writer, "%s", startup.c_str());
    ASSERT_TRUE(writer.Flush(5000));
    expected = entries({"line 0", "peer 0", big, bound, "line 1", abandoned, big, past, startup});
    EXPECT_BYTES(expected, ReadWholeFile(main));
    EXPECT_EQ(Notices(), (std::vector<std::string>{bound, past}));

    LogPeerLine(&writer, "10.0.0.1", "peer 2");
    LogLine(&writer, "line 3");
    LogOperatorLine(&writer, "Interfaces Stopped.");
    ASSERT_TRUE(writer.Flush(5000));
    expected += entries({"Interfaces Stopped."});
    EXPECT_BYTES(expected, ReadWholeFile(main));
    EXPECT_EQ(Notices().size(), 2u);
  }
  // A new file; the host's own lines take it to the bound, which is said
  // there.
  std::filesystem::rename(main, LogFile("kept.log"));
  CLogWriter writer(clock_, dir_.Path(), options);
  LogPeerLine(&writer, "10.0.0.1", "peer on a new file");
  LogLine(&writer, "%s", big.c_str());
  LogLine(&writer, "%s", big.c_str());
  LogLine(&writer, "line 4");
  ASSERT_TRUE(writer.Flush(5000));
  EXPECT_BYTES(entries({"peer on a new file", big, big, bound, "line 4"}), ReadWholeFile(main));
}

// A limit counts once the line saying so is in the file: a write that stops
// before that line leaves it to the next batch, which still says it.
TEST_F(LogWriterTest, ALimitCountsOnceTheLineSayingSoIsInTheFile) {
  MakeFolder();
  testsupport::CFaultyFileSystem files;
  CLogWriterOptions options = Options(5);
  options.maxDayFileBytes = 50;  // one entry of "[14:03:07]peer n" (30 bytes)
  const std::string main = LogFile("VYR03052024.log");
  const std::string bound = "The daily log " + main +
                            " has reached its bound of 50 bytes: it takes no more lines that peers make the host "
                            "write today, and the host's own lines for 64 MB more.";
  CLogWriter writer(clock_, dir_.Path(), options, files);
  // The disk takes ten bytes of the first entry, then is full for a moment.
  files.ShortWrite(10);
  files.FailOn(testsupport::FileCall::kWrite, ENOSPC, "", 2);
  LogPeerLine(&writer, "10.0.0.1", "peer 0");
  LogPeerLine(&writer, "10.0.0.1", "peer 1");
  EXPECT_FALSE(writer.Flush(5000));
  EXPECT_TRUE(writer.Flush(5000));
  EXPECT_BYTES(Entry("[14:03:07]", "peer 0") + Entry("[14:03:07]", bound), ReadWholeFile(main));
  const std::vector<std::string> notices = Notices();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), bound), 1) << testing::PrintToString(notices);
}

// A start on a day whose file is past a limit says so first, in the file and
// to the notice (standard error), and its own lines follow as far as the
// limit lets them.
TEST_F(LogWriterTest, AStartOnADayWhoseFileIsPastALimitSaysSo) {
  MakeFolder();
  const std::string main = LogFile("VYR03052024.log");
  CLogWriterOptions options = Options();
  options.maxDayFileBytes = 1000;
  options.pastBoundBytes = 500;
  const struct {
    size_t fileBytes;
    std::string said;
    bool hostLineTaken;
  } cases[] = {
      {1000,
       " has reached its bound of 1000 bytes: it takes no more lines that peers make the host write today, and the "
       "host's own lines for 500 bytes more.",
       true},
      {1700,
       " is 500 bytes past its bound of 1000 bytes: today it takes only the lines the operator must act on "
       "(reversals, starts, stops, faults).",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileBytes);
    const std::string before(c.fileBytes, 'x');
    { std::ofstream(main, std::ios::binary | std::ios::trunc) << before; }
    const size_t noticesBefore = Notices().size();
    {
      CLogWriter writer(clock_, dir_.Path(), options);
      LogOperatorLine(&writer, "Server Startup RZ 5.10");
      LogPeerLine(&writer, "10.0.0.1", "Socket Connect from 10.0.0.1:0007");
      LogLine(&writer, "TCP/IP Server initialized successfully.");
    }
    const std::string said = "The daily log " + main + c.said;
    std::string expected = before + Entry("[14:03:07]", said) + Entry("[14:03:07]", "Server Startup RZ 5.10");
    if (c.hostLineTaken) expected += Entry("[14:03:07]", "TCP/IP Server initialized successfully.");
    EXPECT_BYTES(expected, ReadWholeFile(main));
    const std::vector<std::string> notices = Notices();
    EXPECT_EQ(std::vector<std::string>(notices.begin() + static_cast<std::ptrdiff_t>(noticesBefore), notices.end()),
              std::vector<std::string>{said});
  }
}

// The log leaves the last of the disk to the host's other files: below the
// reserve it says so once and leaves its lines out, the operator's told to
// the notice instead; it starts again once an eighth of the reserve more is
// free, saying how much it left out.
TEST_F(LogWriterTest, BelowTheDisksReserveLinesAreLeftOutAndCountedUntilSpaceReturns) {
  MakeFolder();
  testsupport::CFaultyFileSystem files;
  CLogWriterOptions options = Options();
  options.reservedDiskBytes = uint64_t{64} << 20;
  CLogWriter writer(clock_, dir_.Path(), options, files);
  const auto logAndFlush = [&](std::optional<uint64_t> freeMegabytes, const char* text) {
    if (freeMegabytes) files.SetFreeSpace(*freeMegabytes << 20);
    LogLine(&writer, "%s", text);
    EXPECT_TRUE(writer.Flush(5000)) << text;
  };
  logAndFlush(std::nullopt, "before");
  logAndFlush(10, "left out 1");
  // A line the operator must act on goes to the notice instead, one line as
  // the file would have had it.
  LogOperatorLine(&writer, "REVERSAL ABANDONED for Acct %s\nmust be reversed by hand", "4111111111111111");
  LogPeerLine(&writer, "10.0.0.1", "left out from a peer");
  logAndFlush(std::nullopt, "left out 2");
  logAndFlush(70, "left out 3");  // above the reserve, but not by an eighth of it
  logAndFlush(100, "after");

  const std::string down = "Free space in " + dir_.Path() +
                           " is down to 10 MB, below the 64 MB kept for the host's other files: log lines are left "
                           "out until there is more.";
  const std::string back = "Free space in " + dir_.Path() +
                           " is back to 100 MB: 5 log lines (169 bytes) were left out while it was below 64 MB.";
  EXPECT_BYTES(Entry("[14:03:07]", "before") + Entry("[14:03:07]", down) + Entry("[14:03:07]", back) +
                   Entry("[14:03:07]", "after"),
               ReadWholeFile(LogFile("VYR03052024.log")));
  EXPECT_EQ(Notices(),
            (std::vector<std::string>{
                down, "[14:03:07]REVERSAL ABANDONED for Acct XXXXXXXXXXXX1111 must be reversed by hand", back}));
}

// Lines a peer can repeat at will: within each period, the first few about
// one peer are written and the rest counted; at the period's end one line
// says how many were left out. Peers past the most counted apart share one
// budget; what is counted when the writer stops is told in its last batch.
TEST_F(LogWriterTest, LinesAPeerRepeatsAreWrittenWithinItsBudgetAndTheRestCountedInOneLine) {
  MakeFolder();
  testsupport::CSettableClock clock(LocalTime(2024, 3, 5, 14, 3, 7));
  CLogWriterOptions options = Options();
  options.peerLinesPerPeriod = 3;
  options.maxCountedPeers = 2;
  std::string expected;
  {
    CLogWriter writer(clock, dir_.Path(), options);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(LogPeerLine(&writer, "10.0.0.1", "A %d", i));
    for (int i = 0; i < 2; ++i) LogPeerLine(&writer, "10.0.0.2", "B %d", i);
    for (int i = 0; i < 2; ++i) LogPeerLine(&writer, "10.0.0.3", "C %d", i);  // past the peers counted apart
    for (int i = 0; i < 3; ++i) LogPeerLine(&writer, "10.0.0.4", "D %d", i);  // shares C's budget
    LogLine(&writer, "a line of the host's own");
    clock.Set(LocalTime(2024, 3, 5, 14, 4, 6));
    LogPeerLine(&writer, "10.0.0.1", "A late");
    ASSERT_TRUE(writer.Flush(5000));
    for (const char* line : {"A 0", "A 1", "A 2", "B 0", "B 1", "C 0", "C 1", "D 0", "a line of the host's own"}) {
      expected += Entry("[14:03:07]", line);
    }
    EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));

    clock.Set(LocalTime(2024, 3, 5, 14, 4, 7));
    ASSERT_TRUE(writer.Flush(5000));
    const std::string tail = " left out between 14:03:07 and 14:04:07 (the first 3 of each 60 s are written)";
    expected += Entry("[14:04:07]", "Lines about 10.0.0.1 that it repeats at will: 8" + tail);
    expected += Entry("[14:04:07]", "Lines about other addresses that it repeats at will: 2" + tail);
    LogPeerLine(&writer, "10.0.0.1", "A in a new period");
    for (int i = 0; i < 4; ++i) LogPeerLine(&writer, "10.0.0.2", "B again %d", i);
    expected += Entry("[14:04:07]", "A in a new period");
    for (int i = 0; i < 3; ++i) expected += Entry("[14:04:07]", "B again " + std::to_string(i));
  }
  expected += Entry("[14:04:07]", "Lines about 10.0.0.2 that it repeats at will: 1 left out between 14:04:07 and "
                                  "14:04:07 (the first 3 of each 60 s are written)");
  EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));
}

// The count of a period is told when the period ends, with no other line to
// wake the writer: the period's first line, always written, wakes it (a
// budget of 0 is taken as 1).
TEST_F(LogWriterTest, APeriodsCountIsToldWhenItEndsWithoutFurtherTraffic) {
  for (const size_t budget : {size_t{1}, size_t{0}}) {
    SCOPED_TRACE(budget);
    CLogWriterOptions options;
    options.peerLinesPerPeriod = budget;
    options.peerPeriodMs = 100;
    testsupport::CLogCapture log(platform::SystemClock(), testsupport::CLogCapture::Scan::kBeforeMasking, options);
    // The writer waits for work, with no period running, when the first starts.
    ASSERT_TRUE(log.Flush(5000));
    platform::CEvent(true, false).Wait(50);
    for (int i = 0; i < 3; ++i) LogPeerLine(&log, "10.0.0.1", "line %d", i);
    EXPECT_TRUE(log.WaitForLine("Lines about 10.0.0.1 that it repeats at will: 2 left out", 5000)) << log.Text();
    EXPECT_EQ(log.Lines().size(), 2u);
  }
}

TEST(ProcessLogWriterTest, LogsIntoTheWorkingDirectory) {
  testsupport::TempDir dir(true);
  ASSERT_EQ(::mkdir("VEMORAL_LOGS", 0755), 0);
  CLogWriter* writer = GetLogWriter();
  ASSERT_EQ(writer, GetLogWriter());
  const auto before = platform::ToLocalCalendarTime(std::chrono::system_clock::now());
  EXPECT_TRUE(LogLine(writer, "Hello %s", "there"));
  ASSERT_TRUE(writer->Flush(5000));
  const auto after = platform::ToLocalCalendarTime(std::chrono::system_clock::now());

  std::string content;
  for (const auto& day : {before, after}) {
    char name[64];
    std::snprintf(name, sizeof name, "VEMORAL_LOGS/VYR%02d%02d%04d.log", day.month, day.day, day.year);
    content += ReadWholeFile(name);
  }
  EXPECT_NE(content.find("]Hello there\r\n----------\r\n"), std::string::npos) << Visible(content);
  EXPECT_FALSE(LogLine(nullptr, "no writer"));
}

TEST(ProcessLogWriterDeathTest, LoggingThreadsAreSafeDuringProcessExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // std::exit never returns, so these threads are never joined: they
        // log until the process ends.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([] {
            for (int i = 0;; ++i) LogLine(GetLogWriter(), "busy %d", i);
          });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
