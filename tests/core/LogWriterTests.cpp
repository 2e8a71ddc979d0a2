#include "core/LogWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadWholeFile;

using platform::TimePoint;

// Control characters shown visibly, so a failure message says what is wrong.
std::string Visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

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

// One entry as it reaches the disk.
std::string Entry(const std::string& stamp, const std::string& text) {
  std::string out = stamp;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + "\r\n----------\r\n";
}

// Answers each reading with the next scripted time; the last one repeats.
class CScriptedClock : public platform::IClock {
 public:
  explicit CScriptedClock(TimePoint first) { times_.push_back(first); }
  void Then(TimePoint next) {
    std::lock_guard<std::mutex> guard(lock_);
    times_.push_back(next);
  }
  int Readings() const { return readings_.load(); }
  TimePoint Now() const override {
    std::lock_guard<std::mutex> guard(lock_);
    ++readings_;
    TimePoint now = times_.front();
    if (times_.size() > 1) times_.pop_front();
    return now;
  }

 private:
  mutable std::mutex lock_;
  mutable std::deque<TimePoint> times_;
  mutable std::atomic<int> readings_{0};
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
  std::string LogFile(const std::string& name) const { return dir_ / ("VEMORAL_LOGS/" + name); }

  testsupport::TempDir dir_;
  CScriptedClock clock_;
};

TEST_F(LogWriterTest, WritesExactBytesAppendingToTheDaysFile) {
  MakeFolder();
  { std::ofstream(LogFile("VYR03052024.log"), std::ios::binary) << "earlier\r\n"; }

  CLogWriter writer(clock_, dir_.Path());
  EXPECT_TRUE(LogLine(&writer, "Interfaces Stopped."));
  EXPECT_TRUE(LogLine(&writer, "Server Startup %s %d%%", "v1", 3));
  EXPECT_TRUE(LogLine(&writer, "two\nlines"));
  EXPECT_TRUE(LogLine(&writer, "ends with a break\n"));
  EXPECT_TRUE(LogLine(&writer, "%s", std::string(300, 'x').c_str()));  // beyond the stack buffer
  ASSERT_TRUE(writer.Flush(5000));

  EXPECT_BYTES(std::string("earlier\r\n") +
                   "[14:03:07]Interfaces Stopped.\r\n----------\r\n"
                   "[14:03:07]Server Startup v1 3%\r\n----------\r\n"
                   "[14:03:07]two\r\nlines\r\n----------\r\n"
                   "[14:03:07]ends with a break\r\n\r\n----------\r\n"
                   "[14:03:07]" + std::string(300, 'x') + "\r\n----------\r\n",
               ReadWholeFile(LogFile("VYR03052024.log")));
  EXPECT_FALSE(Exists(LogFile("VYR03052024_ALT.log")));
}

// The writer's cutting rules. `expected` is empty for a line that never
// reaches the file.
struct CutCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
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
    {"TStream=Vemoral line dropped", "Got TStream=Vemoral\x1CTranType=Credit", std::nullopt},
    {"TStream=Vemoral dropped after a frame", "[" + kFrame + "] TStream=Vemoral sent to L", std::nullopt},
};

TEST_F(LogWriterTest, CuttingRules) {
  // The routines on their own, as the writer calls them on a stamped line.
  for (const CutCase& c : kCutCases) {
    if (!c.expected) continue;
    SCOPED_TRACE(c.name);
    std::string line = "[10:00:00]" + c.text;
    ScrubLogLine(line);
    StripAdminTranType(line);
    EXPECT_BYTES("[10:00:00]" + *c.expected, line);
  }

  // The same lines through the writer, drops included.
  MakeFolder();
  CLogWriter writer(clock_, dir_.Path());
  std::string expected;
  for (const CutCase& c : kCutCases) {
    EXPECT_TRUE(LogLine(&writer, "%s", c.text.c_str()));
    if (c.expected) expected += Entry("[14:03:07]", *c.expected);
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
  CLogWriter writer(clock_, dir_.Path(), 20);
  LogLine(&writer, "first");
  LogLine(&writer, "second");
  EXPECT_FALSE(writer.Flush(5000));
  EXPECT_FALSE(Exists(dir_ / "VEMORAL_LOGS"));  // the writer never makes the folder

  MakeFolder();
  // No new line: the writer retries on its own.
  const std::string expected = Entry("[14:03:07]", "first") + Entry("[14:03:07]", "second");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ReadWholeFile(LogFile("VYR03052024.log")) != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_BYTES(expected, ReadWholeFile(LogFile("VYR03052024.log")));

  LogLine(&writer, "third");
  ASSERT_TRUE(writer.Flush(5000));
  EXPECT_BYTES(expected + Entry("[14:03:07]", "third"), ReadWholeFile(LogFile("VYR03052024.log")));
}

TEST_F(LogWriterTest, KeptLinesBeyondTheCapDropTheOldestAndSaySoOnce) {
  CLogWriter writer(clock_, dir_.Path(), 5);
  const int total = static_cast<int>(CLogWriter::kMaxKeptLines) + 7;
  for (int i = 0; i < total; ++i) LogLine(&writer, "L%d", i);
  EXPECT_FALSE(writer.Flush(5000));

  MakeFolder();
  ASSERT_TRUE(writer.Flush(5000));
  std::string expected = Entry("[14:03:07]", "7 log lines could not be written and were dropped.");
  for (int i = 7; i < total; ++i) expected += Entry("[14:03:07]", "L" + std::to_string(i));
  const std::string actual = ReadWholeFile(LogFile("VYR03052024.log"));
  ASSERT_EQ(expected.size(), actual.size());
  EXPECT_TRUE(expected == actual) << Visible(actual.substr(0, 200));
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

TEST_F(LogWriterTest, ShutdownGivesUpOnAStuckThreadWithoutHarm) {
  MakeFolder();
  // Opening a FIFO for writing blocks until a reader comes: a stuck disk.
  const std::string fifo = LogFile("VYR03052024.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    CLogWriter writer(clock_, dir_.Path());
    LogLine(&writer, "stuck");
    // The second reading is the batch's: from there the thread goes into the open.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clock_.Readings() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(clock_.Readings(), 2);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(writer.Shutdown(100));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(LogLine(&writer, "refused"));
  }  // the writer object is gone; its thread is still blocked

  // Unblock the thread: it writes into the FIFO and ends on its own.
  int reader = ::open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_BYTES(Entry("[14:03:07]", "stuck"), got);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it finish before the folder goes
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
        for (int t = 0; t < 4; ++t) {
          std::thread([] {
            for (int i = 0;; ++i) LogLine(GetLogWriter(), "busy %d", i);
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
