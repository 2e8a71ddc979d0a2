#include "parameters/ParameterStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/LogFolder.h"
#include "support/VisibleBytes.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadWholeFile;

using testsupport::Visible;

const char* const kFile = "MerchantParams.dat";

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

CParamSettings Defaults() {
  CParamSettings settings;
  settings.BuildDefaults();
  return settings;
}

// Defaults with a few values changed; every value valid.
CParamSettings Configured(const std::string& merchantId, const std::string& partner) {
  CParamSettings settings = Defaults();
  CParamSet set = settings.GetParamSet();
  EXPECT_TRUE(set.Entry(1).SetValue("123456"));
  EXPECT_TRUE(set.Entry(2).SetValue(merchantId));
  EXPECT_TRUE(set.Entry(6).SetValue("pw d"));
  EXPECT_TRUE(set.Entry(19).SetValue(partner));
  EXPECT_TRUE(set.Entry(24).SetValue("1,2,3"));
  settings.SetParamSet(set);
  return settings;
}

// Settings whose stored text has exactly `length` characters (values not
// checked by their types: only the length matters here).
CParamSettings WithStoredLength(size_t length) {
  CParamSettings settings = Defaults();
  CParamSet set = settings.GetParamSet();
  for (int n = 0; n <= 23; ++n) {
    const CParamEntry entry = *set.Find(n);
    set.Entry(n) = CParamEntry(entry.GetType(), entry.GetName(), "1");
  }
  const CParamEntry last = *set.Find(24);
  set.Entry(24) = CParamEntry(last.GetType(), last.GetName(), std::string(length - 51, 'x'));
  settings.SetParamSet(set);
  EXPECT_EQ(settings.Serialise().size(), length);
  return settings;
}

class ParameterStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory("VEMORAL_LOGS"); }

  // Everything logged so far into this test's folder.
  static std::string ReadLog() { return testsupport::FlushAndReadLogs(); }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  testsupport::TempDir dir_{true};
};

TEST_F(ParameterStoreTest, BeforeLoadingHoldsNoParameters) {
  CParameterStore store;
  const CParamSettings settings = store.GetParameters();
  EXPECT_EQ(settings.GetVersion(), "3");
  EXPECT_EQ(settings.GetParamSet().Count(), 0u);
  EXPECT_EQ(settings.GetParamSet().ValueOf(4), "");
  EXPECT_EQ(store.GetLastResult().GetCode(), 0);
  EXPECT_EQ(store.GetLastResult().GetText(), "");
}

TEST_F(ParameterStoreTest, FirstStartOrOtherVersionPersistsTheDefaults) {
  struct Case {
    const char* what;
    bool writeFirst;
    std::string content;
  };
  const Case cases[] = {
      {"nothing stored", false, ""},
      {"empty file", true, ""},
      {"version 2", true, "2;24;123456;"},
      {"no version", true, ";24;123456;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kFile);
    if (c.writeFirst) WriteFile(kFile, c.content);
    CParameterStore store;
    EXPECT_TRUE(store.LoadParameters());
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
    EXPECT_EQ(Visible(ReadWholeFile(kFile)), Visible(Defaults().Serialise()));
    EXPECT_FALSE(Exists(std::string(kFile) + ".tmp"));
  }
  EXPECT_EQ(ReadLog(), "");
}

TEST_F(ParameterStoreTest, StoredSettingsSurviveARestart) {
  const CParamSettings configured = Configured("4445556667", "Corner Shop");
  {
    CParameterStore store;
    ASSERT_TRUE(store.LoadParameters());
    ASSERT_TRUE(store.StoreParameters(configured));
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(configured.GetParamSet()));
    EXPECT_EQ(ReadWholeFile(kFile), configured.Serialise());
  }
  CParameterStore restarted;
  EXPECT_TRUE(restarted.LoadParameters());
  EXPECT_TRUE(restarted.GetParameters().GetParamSet().Equals(configured.GetParamSet()));
  EXPECT_EQ(ReadWholeFile(kFile), configured.Serialise());  // a good text is not rewritten
}

TEST_F(ParameterStoreTest, RefusedStoredValueTakesItsDefaultButStaysOnDisk) {
  const std::string stored = "3;24;12AB56;";
  WriteFile(kFile, stored);
  CParameterStore store;
  EXPECT_TRUE(store.LoadParameters());
  EXPECT_EQ(store.GetParameters().GetParamSet().ValueOf(1), "000000");
  EXPECT_EQ(ReadWholeFile(kFile), stored);
}

TEST_F(ParameterStoreTest, TextOver500CharactersIsRefused) {
  CParameterStore store;
  ASSERT_TRUE(store.LoadParameters());
  const std::string before = ReadWholeFile(kFile);

  EXPECT_FALSE(store.StoreParameters(WithStoredLength(501)));
  EXPECT_EQ(store.GetLastResult().GetCode(), 10002);
  EXPECT_EQ(store.GetLastResult().GetText(), "Param Settings would overflow");
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(ReadWholeFile(kFile), before);
  EXPECT_FALSE(store.WriteParameters(WithStoredLength(501)));
  EXPECT_EQ(ReadWholeFile(kFile), before);

  const CParamSettings longest = WithStoredLength(500);
  EXPECT_TRUE(store.StoreParameters(longest));
  EXPECT_EQ(ReadWholeFile(kFile), longest.Serialise());
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(longest.GetParamSet()));
}

TEST_F(ParameterStoreTest, FailedWriteKeepsOldSettingsOnDiskAndInMemory) {
  const CParamSettings first = Configured("111", "First");
  CParameterStore store;
  ASSERT_TRUE(store.LoadParameters());
  ASSERT_TRUE(store.StoreParameters(first));

  // A folder where the temporary file must go makes the write fail.
  const std::string temporary = std::string(kFile) + ".tmp";
  ASSERT_TRUE(std::filesystem::create_directory(temporary));
  EXPECT_FALSE(store.StoreParameters(Configured("222", "Second")));
  EXPECT_EQ(store.GetLastResult().GetCode(), EISDIR);
  EXPECT_NE(store.GetLastResult().GetText().find(temporary), std::string::npos)
      << store.GetLastResult().GetText();
  EXPECT_EQ(ReadWholeFile(kFile), first.Serialise());
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(first.GetParamSet()));
  EXPECT_FALSE(store.ResetParameters());
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(first.GetParamSet()));

  // A fresh start still finds the first settings.
  CParameterStore restarted;
  EXPECT_TRUE(restarted.LoadParameters());
  EXPECT_TRUE(restarted.GetParameters().GetParamSet().Equals(first.GetParamSet()));

  // Once the obstacle is gone, writing works again.
  std::filesystem::remove(temporary);
  EXPECT_TRUE(store.ResetParameters());
  EXPECT_EQ(ReadWholeFile(kFile), Defaults().Serialise());
}

TEST_F(ParameterStoreTest, DefaultsAreInForceEvenWhenTheyCannotBeWritten) {
  ASSERT_TRUE(std::filesystem::create_directory(std::string(kFile) + ".tmp"));
  CParameterStore store;
  EXPECT_TRUE(store.LoadParameters());
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_FALSE(Exists(kFile));
  EXPECT_EQ(store.GetLastResult().GetCode(), EISDIR);
  const std::string log = ReadLog();
  EXPECT_EQ(Count(log, "Param Settings defaults could not be stored: Unable to create "
                       "MerchantParams.dat.tmp: Is a directory\r\n"),
            1u)
      << Visible(log);
}

TEST_F(ParameterStoreTest, UnreadableFileIsKeptAndDefaultsAreNotWritten) {
  // Something stands where the file should be, but it cannot be read.
  ASSERT_TRUE(std::filesystem::create_directory(kFile));
  WriteFile(std::string(kFile) + "/keep", "x");
  CParameterStore store;
  EXPECT_FALSE(store.LoadParameters());
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(store.GetLastResult().GetCode(), EISDIR);
  EXPECT_NE(store.GetLastResult().GetText().find(kFile), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(kFile));
  EXPECT_EQ(ReadWholeFile(std::string(kFile) + "/keep"), "x");
  EXPECT_FALSE(Exists(std::string(kFile) + ".tmp"));
  const std::string log = ReadLog();
  EXPECT_EQ(Count(log, "Param Settings could not be read, using defaults: Unable to read "
                       "MerchantParams.dat: Is a directory\r\n"),
            1u)
      << Visible(log);
  EXPECT_EQ(Count(log, "Param Settings"), 1u) << Visible(log);

  // A later store cannot replace it either: refused, nothing left behind.
  EXPECT_FALSE(store.StoreParameters(Configured("333", "Third")));
  EXPECT_NE(store.GetLastResult().GetText().find("Unable to replace"), std::string::npos)
      << store.GetLastResult().GetText();
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(ReadWholeFile(std::string(kFile) + "/keep"), "x");
  EXPECT_FALSE(Exists(std::string(kFile) + ".tmp"));
}

TEST_F(ParameterStoreTest, PipeInPlaceOfTheFileIsUnreadableAndDoesNotBlock) {
  ASSERT_EQ(mkfifo(kFile, 0600), 0);
  CParameterStore store;
  EXPECT_FALSE(store.LoadParameters());
  EXPECT_EQ(store.GetLastResult().GetCode(), EINVAL);
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_TRUE(std::filesystem::is_fifo(kFile));
}

TEST_F(ParameterStoreTest, OversizedFileIsUnreadableAndKept) {
  const std::string big(CParamFile::kMaxFileBytes + 1, '3');
  WriteFile(kFile, big);
  CParameterStore store;
  EXPECT_FALSE(store.LoadParameters());
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(ReadWholeFile(kFile), big);
}

TEST_F(ParameterStoreTest, ReadersSeeOnlyWholeSettings) {
  const CParamSettings a = Configured("111111", "Alpha");
  const CParamSettings b = Configured("222222", "Bravo");
  CParameterStore store;
  ASSERT_TRUE(store.StoreParameters(a));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const CParamSet seen = store.GetParameters().GetParamSet();
        if (!seen.Equals(a.GetParamSet()) && !seen.Equals(b.GetParamSet())) ++torn;
        ++reads;
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(store.StoreParameters(i % 2 ? a : b));
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

// A medium whose writes block until released, to watch readers during a write.
class GatedMedium : public CParamMedium {
 public:
  ReadOutcome Read(std::string&, CParamMediumError&) override { return ReadOutcome::kMissing; }
  bool Write(const std::string& text, CParamMediumError& error) override {
    entered = true;
    while (!release.load()) std::this_thread::yield();
    if (fail) {
      error = {5, "Unable to write test medium: Input/output error"};
      return false;
    }
    stored = text;
    return true;
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  bool fail = false;
  std::string stored;
};

TEST(ParameterStoreMediumTest, ReaderNeverSeesSettingsThatFailedToPersist) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "write fails" : "write succeeds");
    auto owned = std::make_unique<GatedMedium>();
    GatedMedium* medium = owned.get();
    medium->release = true;
    CParameterStore store(std::move(owned));
    const CParamSettings a = Configured("111111", "Alpha");
    ASSERT_TRUE(store.StoreParameters(a));

    medium->release = false;
    medium->entered = false;
    medium->fail = fail;
    const CParamSettings b = Configured("222222", "Bravo");
    bool stored = !fail;
    std::thread writer([&] { stored = store.StoreParameters(b); });
    while (!medium->entered.load()) std::this_thread::yield();
    // A reader that asks while the write is under way waits for its outcome.
    std::atomic<bool> readerAsking{false};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
      readerAsking = true;
      const CParamSet seen = store.GetParameters().GetParamSet();
      readerDone = true;
      EXPECT_TRUE(seen.Equals(fail ? a.GetParamSet() : b.GetParamSet()));
    });
    while (!readerAsking.load()) std::this_thread::yield();
    // Give the reader time to reach the store; it must still be waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(readerDone.load());
    medium->release = true;
    writer.join();
    reader.join();
    EXPECT_EQ(stored, !fail);
    if (fail) {
      EXPECT_EQ(store.GetLastResult().GetCode(), 5);
      EXPECT_EQ(medium->stored, a.Serialise());
    }
  }
}

}  // namespace
