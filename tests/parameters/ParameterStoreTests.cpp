#include "parameters/ParameterStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "support/CountOf.h"
#include "support/FaultyFileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::CFaultyFileSystem;
using testsupport::CountOf;
using testsupport::FileCall;
using testsupport::ReadWholeFile;
using testsupport::Visible;

const char* const kFile = "MerchantParams.dat";

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names in the working directory that start with the file's name.
std::vector<std::string> FileAndCompanions() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kFile, 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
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
  // Everything logged so far, each line followed by a line break.
  std::string ReadLog() const { return log_.Text(); }

  testsupport::TempDir dir_{true};
  testsupport::CLogCapture log_;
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

TEST_F(ParameterStoreTest, FirstStartPersistsTheDefaults) {
  for (bool emptyFile : {false, true}) {
    SCOPED_TRACE(emptyFile ? "empty file" : "nothing stored");
    std::filesystem::remove(kFile);
    if (emptyFile) WriteFile(kFile, "");
    CParameterStore store;
    EXPECT_TRUE(store.LoadParameters(&log_));
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
    EXPECT_EQ(Visible(ReadWholeFile(kFile)), Visible(Defaults().Serialise()));
    EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
  }
  EXPECT_EQ(ReadLog(), "");
}

TEST_F(ParameterStoreTest, TextOfAnotherVersionIsKeptBesideAndTheDefaultsPersisted) {
  for (const std::string stored : {"2;24;123456;", ";24;123456;"}) {
    SCOPED_TRACE(stored);
    WriteFile(kFile, stored);
    CParameterStore store;
    EXPECT_TRUE(store.LoadParameters(&log_));
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
    EXPECT_EQ(Visible(ReadWholeFile(kFile)), Visible(Defaults().Serialise()));
    EXPECT_EQ(ReadWholeFile(std::string(kFile) + ".bak"), stored);
    EXPECT_EQ(FileAndCompanions(),
              (std::vector<std::string>{kFile, std::string(kFile) + ".bak"}));
  }
  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "Param Settings of another version kept as MerchantParams.dat.bak, "
                       "using defaults\n"),
            2u)
      << Visible(log);
  EXPECT_EQ(CountOf(log, "123456"), 0u) << Visible(log);
}

TEST_F(ParameterStoreTest, StoredSettingsSurviveARestart) {
  const CParamSettings configured = Configured("4445556667", "Corner Shop");
  {
    CParameterStore store;
    ASSERT_TRUE(store.LoadParameters(&log_));
    ASSERT_TRUE(store.StoreParameters(configured));
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(configured.GetParamSet()));
    EXPECT_EQ(ReadWholeFile(kFile), configured.Serialise());
  }
  CParameterStore restarted;
  EXPECT_TRUE(restarted.LoadParameters(&log_));
  EXPECT_TRUE(restarted.GetParameters().GetParamSet().Equals(configured.GetParamSet()));
  EXPECT_EQ(ReadWholeFile(kFile), configured.Serialise());  // a good text is not rewritten
}

// A text of the current version that the store did not write as it stands
// (cut short, bits flipped) loads as it can: a refused or missing value takes
// its default, the file stays as it is, a copy is kept beside it, and one
// line names what was wrong, by number, never by value.
TEST_F(ParameterStoreTest, DamagedTextLoadsAsItCanStaysOnDiskIsKeptBesideAndLogged) {
  const std::string whole = Configured("4445556667", "Corner Shop").Serialise();
  ASSERT_EQ(whole, "3;24;123456;4445556667;N;0;N;pw d;N;N;Y;N;N;0;1;;18005550142;3;0;0;Corner Shop;N;0;1;00;1,2,3;");
  const struct {
    const char* what;
    std::string text;
    const char* damage;   // nullptr: not damaged
    int number;           // a parameter to look at
    const char* value;    // its value after the load
    bool keepFails;
  } cases[] = {
      {"whole", whole, nullptr, 2, "4445556667", false},
      {"refused value", "3;24;12AB56;", "parameters 2 to 24 missing, parameter 1 unreadable", 1, "000000", false},
      {"cut in half after a field", whole.substr(0, whole.find(";N;N;0;1;") + 3), "parameters 11 to 24 missing", 19,
       " ", false},
      {"cut inside a field", whole.substr(0, 17), "parameter 2 cut short, parameters 3 to 24 missing", 2, "44455",
       false},
      {"'Y' flipped to 'X'",
       "3;24;123456;4445556667;N;0;N;pw d;N;N;X;N;N;0;1;;18005550142;3;0;0;Corner Shop;N;0;1;00;1,2,3;",
       "parameter 9 unreadable", 9, "Y", false},
      {"';' flipped to ':'",
       "3;24;123456;4445556667;N;0;N;pw d;N;N;Y;N;N;0;1;;18005550142;3;0;0;Corner Shop;N:0;1;00;1,2,3;",
       "parameter 24 missing, parameters 20 and 23 unreadable", 21, "1", false},
      {"copy cannot be made", "3;24;12AB56;", "parameters 2 to 24 missing, parameter 1 unreadable", 1, "000000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(std::string(kFile) + ".bak");
    WriteFile(kFile, c.text);
    auto files = std::make_unique<CFaultyFileSystem>();
    if (c.keepFails) files->FailOn(FileCall::kCreateUnique, ENOSPC, ".bak");
    CParameterStore store(std::make_unique<CParamFile>(kFile, *files));
    EXPECT_TRUE(store.LoadParameters(&log_));
    EXPECT_EQ(store.GetParameters().GetParamSet().Count(), 25u);
    EXPECT_EQ(store.GetParameters().GetParamSet().ValueOf(c.number), c.value);
    // The store tells what the load found until other settings are stored.
    EXPECT_EQ(store.GetLoadDamage().Describe(), c.damage != nullptr ? c.damage : "");
    EXPECT_EQ(ReadWholeFile(kFile), c.text);
    const bool kept = c.damage != nullptr && !c.keepFails;
    EXPECT_EQ(ReadWholeFile(std::string(kFile) + ".bak"), kept ? c.text : "");

    const std::string log = ReadLog();
    if (c.damage == nullptr) {
      EXPECT_EQ(CountOf(log, "Param Settings damaged"), 0u) << Visible(log);
    } else if (kept) {
      EXPECT_EQ(CountOf(log, std::string("Param Settings damaged (") + c.damage +
                               "), kept as MerchantParams.dat.bak; missing and unreadable ones take their "
                               "defaults\n"),
                1u)
          << Visible(log);
    } else {
      EXPECT_EQ(CountOf(log, std::string("Param Settings damaged (") + c.damage +
                               ") and could not be kept: Unable to create MerchantParams.dat.bak."),
                1u)
          << Visible(log);
    }
    EXPECT_EQ(CountOf(log, "4445556667") + CountOf(log, "pw d") + CountOf(log, "Corner"), 0u) << Visible(log);
    log_.Clear();
    ASSERT_TRUE(store.StoreParameters(store.GetParameters()));
    EXPECT_FALSE(store.GetLoadDamage().Any());
  }
}

TEST_F(ParameterStoreTest, TextOver500CharactersIsRefused) {
  CParameterStore store;
  ASSERT_TRUE(store.LoadParameters(&log_));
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

TEST_F(ParameterStoreTest, FailedStoreLeavesFileAndMemoryAsTheyWere) {
  struct Case {
    const char* what;
    FileCall call;
    int code;
    size_t shortFirst;  // a short write before the failure (0: none)
    const char* text;   // the start of the result's text
  };
  const Case cases[] = {
      {"disk full", FileCall::kWrite, ENOSPC, 0, "Unable to write MerchantParams.dat."},
      {"short write, then an I/O error", FileCall::kWrite, EIO, 20,
       "Unable to write MerchantParams.dat."},
      {"sync fails", FileCall::kSync, EIO, 0, "Unable to flush MerchantParams.dat."},
      {"no permission", FileCall::kCreateUnique, EACCES, 0,
       "Unable to create MerchantParams.dat.XXXXXX: Permission denied"},
      {"rename fails", FileCall::kRename, EIO, 0, "Unable to replace MerchantParams.dat: "},
  };
  const CParamSettings first = Configured("111", "First");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFaultyFileSystem files;
    CParameterStore store(std::make_unique<CParamFile>(kFile, files));
    ASSERT_TRUE(store.StoreParameters(first));
    const CParamSettings before = store.GetParameters();
    if (c.shortFirst != 0) {
      files.ShortWrite(c.shortFirst);
      files.FailOn(c.call, static_cast<uint32_t>(c.code), "", 2);
    } else {
      files.FailOn(c.call, static_cast<uint32_t>(c.code));
    }

    EXPECT_FALSE(store.StoreParameters(Configured("222", "Second")));
    EXPECT_EQ(store.GetLastResult().GetCode(), c.code);
    EXPECT_EQ(store.GetLastResult().GetText().rfind(c.text, 0), 0u) << store.GetLastResult().GetText();
    EXPECT_EQ(ReadWholeFile(kFile), first.Serialise());
    EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(first.GetParamSet()));
    EXPECT_TRUE(before.GetParamSet().Equals(first.GetParamSet()));

    // The next store works again and a restart finds it.
    EXPECT_TRUE(store.ResetParameters());
    CParameterStore restarted;
    EXPECT_TRUE(restarted.LoadParameters(&log_));
    EXPECT_TRUE(restarted.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  }
}

// A start-up whose writes fail still runs on the defaults; what is on disk
// stays as it was, and one line says why.
TEST_F(ParameterStoreTest, StartWithFailingWritesRunsOnTheDefaultsAndLogsWhy) {
  struct Case {
    const char* what;
    const char* stored;    // nullptr: no file
    const char* faulted;   // the part of the path whose write fails
    const char* logged;
  };
  const Case cases[] = {
      {"defaults cannot be stored", nullptr, kFile,
       "Param Settings defaults could not be stored: Unable to write MerchantParams.dat."},
      {"another version cannot be kept", "2;24;123456;", ".bak",
       "Param Settings of another version could not be kept, using defaults: "
       "Unable to write MerchantParams.dat.bak."},
  };
  std::string logBefore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(kFile);
    if (c.stored != nullptr) WriteFile(kFile, c.stored);
    CFaultyFileSystem files;
    files.FailOn(FileCall::kWrite, ENOSPC, c.faulted);
    CParameterStore store(std::make_unique<CParamFile>(kFile, files));
    EXPECT_TRUE(store.LoadParameters(&log_));
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
    EXPECT_EQ(store.GetLastResult().GetCode(), ENOSPC);
    if (c.stored != nullptr) {
      EXPECT_EQ(ReadWholeFile(kFile), c.stored);
      EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
    } else {
      EXPECT_TRUE(FileAndCompanions().empty());
    }
    const std::string log = ReadLog();
    const std::string added = log.substr(logBefore.size());
    logBefore = log;
    EXPECT_EQ(CountOf(added, c.logged), 1u) << Visible(added);
    EXPECT_EQ(CountOf(added, ": No space left on device\n"), 1u) << Visible(added);
    EXPECT_EQ(CountOf(added, "Param Settings"), 1u) << Visible(added);
  }
}

TEST_F(ParameterStoreTest, LeftoversOfAnInterruptedWriteAreRemovedAtStart) {
  const CParamSettings configured = Configured("4445556667", "Corner Shop");
  WriteFile(kFile, configured.Serialise());
  WriteFile(std::string(kFile) + ".a1B2c3", "3;half");
  CParameterStore store;
  EXPECT_TRUE(store.LoadParameters(&log_));
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(configured.GetParamSet()));
  EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
}

TEST_F(ParameterStoreTest, UnreadableFileIsKeptAndDefaultsAreNotWritten) {
  // Something stands where the file should be, but it cannot be read.
  ASSERT_TRUE(std::filesystem::create_directory(kFile));
  WriteFile(std::string(kFile) + "/keep", "x");
  CParameterStore store;
  EXPECT_FALSE(store.LoadParameters(&log_));
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(store.GetLastResult().GetCode(), EISDIR);
  EXPECT_NE(store.GetLastResult().GetText().find(kFile), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(kFile));
  EXPECT_EQ(ReadWholeFile(std::string(kFile) + "/keep"), "x");
  EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
  const std::string log = ReadLog();
  EXPECT_EQ(CountOf(log, "Param Settings could not be read, using defaults: Unable to read "
                       "MerchantParams.dat: Is a directory\n"),
            1u)
      << Visible(log);
  EXPECT_EQ(CountOf(log, "Param Settings"), 1u) << Visible(log);

  // A later store cannot replace it either: refused, nothing left behind.
  EXPECT_FALSE(store.StoreParameters(Configured("333", "Third")));
  EXPECT_NE(store.GetLastResult().GetText().find("Unable to replace"), std::string::npos)
      << store.GetLastResult().GetText();
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(ReadWholeFile(std::string(kFile) + "/keep"), "x");
  EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
}

TEST_F(ParameterStoreTest, PipeInPlaceOfTheFileIsUnreadableAndDoesNotBlock) {
  ASSERT_EQ(mkfifo(kFile, 0600), 0);
  CParameterStore store;
  EXPECT_FALSE(store.LoadParameters(&log_));
  EXPECT_EQ(store.GetLastResult().GetCode(), EINVAL);
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_TRUE(std::filesystem::is_fifo(kFile));
}

TEST_F(ParameterStoreTest, OversizedFileIsUnreadableAndKept) {
  const std::string big(CParamFile::kMaxFileBytes + 1, '3');
  WriteFile(kFile, big);
  CParameterStore store;
  EXPECT_FALSE(store.LoadParameters(&log_));
  EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(Defaults().GetParamSet()));
  EXPECT_EQ(ReadWholeFile(kFile), big);
}

TEST_F(ParameterStoreTest, SnapshotIsACopyInMeaning) {
  const CParamSettings a = Configured("111111", "Alpha");
  CParameterStore store;
  ASSERT_TRUE(store.StoreParameters(a));

  // A later store does not reach a snapshot taken before it...
  const CParamSettings snapshot = store.GetParameters();
  const CParamSet set = snapshot.GetParamSet();
  const CParamEntry* merchant = set.Find(2);
  ASSERT_TRUE(store.StoreParameters(Configured("222222", "Bravo")));
  EXPECT_TRUE(snapshot.GetParamSet().Equals(a.GetParamSet()));
  EXPECT_EQ(set.ValueOf(2), "111111");
  EXPECT_EQ(merchant->GetValue(), "111111");

  // ...and a reader that changes its snapshot changes nothing else.
  CParamSet changed = store.GetParameters().GetParamSet();
  ASSERT_TRUE(changed.Entry(2).SetValue("333333"));
  changed.Entry(30) = CParamEntry();
  EXPECT_EQ(store.GetParameters().GetParamSet().ValueOf(2), "222222");
  EXPECT_FALSE(store.GetParameters().GetParamSet().Contains(30));
  EXPECT_EQ(set.ValueOf(2), "111111");
}

// Readers and two writers at once: every snapshot is whole, and afterwards the
// settings in force are the ones in the file.
TEST_F(ParameterStoreTest, ConcurrentReadersAndWritersAgreeWithTheFile) {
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
  std::atomic<int> failedStores{0};
  std::vector<std::thread> writers;
  for (const CParamSettings* settings : {&a, &b}) {
    writers.emplace_back([&, settings] {
      for (int i = 0; i < 40; ++i) {
        if (!store.StoreParameters(*settings)) ++failedStores;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failedStores.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(ReadWholeFile(kFile), store.GetParameters().Serialise());
  EXPECT_EQ(FileAndCompanions(), std::vector<std::string>{kFile});
}

// A medium whose writes wait until the test releases them.
class GatedMedium : public CParamMedium {
 public:
  ReadOutcome Read(std::string&, CParamMediumError&) override { return ReadOutcome::kMissing; }
  bool Write(const std::string& text, CParamMediumError& error) override {
    entered.Set();
    release.Wait();
    if (fail) {
      error = {5, "Unable to write test medium: Input/output error"};
      return false;
    }
    stored = text;
    return true;
  }
  bool KeepAside(const std::string&, std::string&, CParamMediumError&) override { return false; }

  platform::CEvent entered{false, false};  // auto-reset: one per write
  platform::CEvent release{true, false};
  bool fail = false;        // set before the write starts
  std::string stored;       // read after the writer is joined
};

TEST(ParameterStoreMediumTest, ReadersDoNotWaitForAWriteAndSeeOnlyPersistedSettings) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "write fails" : "write succeeds");
    auto owned = std::make_unique<GatedMedium>();
    GatedMedium* medium = owned.get();
    CParameterStore store(std::move(owned));
    const CParamSettings a = Configured("111111", "Alpha");
    medium->release.Set();
    ASSERT_TRUE(store.StoreParameters(a));
    medium->release.Reset();

    medium->fail = fail;
    const CParamSettings b = Configured("222222", "Bravo");
    bool stored = !fail;
    std::thread writer([&] { stored = store.StoreParameters(b); });
    ASSERT_TRUE(medium->entered.Wait(5000));
    // The write is under way: a reader gets the persisted settings at once.
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(a.GetParamSet()));
    EXPECT_EQ(store.GetLastResult().GetCode(), 0);
    medium->release.Set();
    writer.join();
    EXPECT_EQ(stored, !fail);
    EXPECT_TRUE(store.GetParameters().GetParamSet().Equals(fail ? a.GetParamSet() : b.GetParamSet()));
    EXPECT_EQ(medium->stored, fail ? a.Serialise() : b.Serialise());
    EXPECT_EQ(store.GetLastResult().GetCode(), fail ? 5 : 0);
  }
}

}  // namespace
