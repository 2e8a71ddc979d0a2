#include "platform/DataKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemError.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using platform::CDataKey;
using platform::CSecretBytes;
using testsupport::CFaultyFileSystem;
using testsupport::FileCall;
using testsupport::ReadWholeFile;
using testsupport::Visible;

constexpr uint32_t kBadData = platform::NTE_BAD_DATA;
constexpr uint32_t kDamagedKeyFile = platform::NTE_BAD_KEY_STATE;

CDataKey KeyOf(const std::string& bytes) { return CDataKey(CSecretBytes(bytes)); }
CDataKey FilledKey(char fill) { return KeyOf(std::string(CDataKey::kKeyBytes, fill)); }

// The key 00 01 02 ... 1F.
std::string CountingKeyBytes() {
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::string Sealed(const CDataKey& key, const std::string& plain, const std::string& associated) {
  std::string sealed;
  EXPECT_EQ(key.Seal(plain, associated, sealed), 0u);
  return sealed;
}

// ---- sealing -----------------------------------------------------------------

TEST(DataKeyTest, OpensBlobsMadeByOtherGcmImplementations) {
  // nonce || ciphertext || tag. The first two are the published AES-256-GCM
  // cases with a zero key and nonce; the third was made with another
  // AES-GCM implementation from a counting key and associated data.
  struct Case {
    const char* what;
    std::string key;
    std::string sealed;
    std::string associated;
    std::string plain;
  };
  const std::string zeroKey(32, '\0');
  const std::string zeroNonce(12, '\0');
  const Case cases[] = {
      {"empty text", zeroKey, zeroNonce + "\x53\x0f\x8a\xfb\xc7\x45\x36\xb9\xa9\x63\xb4\xf1\xc4\xcb\x73\x8b", "", ""},
      {"one zero block", zeroKey,
       zeroNonce + "\xce\xa7\x40\x3d\x4d\x60\x6b\x6e\x07\x4e\xc5\xd3\xba\xf3\x9d\x18" +
           "\xd0\xd1\xc8\xa7\x99\x99\x6b\xf0\x26\x5b\x98\xb5\xd4\x8a\xb9\x19",
       "", std::string(16, '\0')},
      {"account number with its entry", CountingKeyBytes(),
       "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7\xa8\xa9\xaa\xab"
       "\xd2\x29\x4d\x1c\x74\xfa\x33\x8e\x53\x54\xb6\xe2\x36\x4b\xf1\xef"
       "\x37\xee\x1d\x4e\x0a\xfa\xb9\x39\x24\x79\x2d\xbd\x40\x84\x6a\x40",
       "entry 42", "4111111111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string plain = "left over";
    EXPECT_EQ(KeyOf(c.key).Open(c.sealed, c.associated, plain), 0u);
    EXPECT_EQ(Visible(plain), Visible(c.plain));
  }
}

TEST(DataKeyTest, SealThenOpenGivesTheTextBackUnderAFreshNonceEachTime) {
  struct Case {
    std::string plain;
    std::string associated;
  };
  const Case cases[] = {
      {"4111111111111111", "17"},
      {"2512", ""},
      {"", "entry without text"},
      {std::string(5000, '7') + std::string("\0\xff", 2), std::string("id\0with a NUL", 13)},
  };
  const CDataKey key = FilledKey('\x5a');
  for (const Case& c : cases) {
    SCOPED_TRACE(Visible(c.plain.substr(0, 20)));
    const std::string first = Sealed(key, c.plain, c.associated);
    const std::string second = Sealed(key, c.plain, c.associated);
    ASSERT_EQ(first.size(), CDataKey::kNonceBytes + c.plain.size() + CDataKey::kTagBytes);
    EXPECT_NE(first.substr(0, CDataKey::kNonceBytes), second.substr(0, CDataKey::kNonceBytes));
    EXPECT_NE(first, second);
    if (c.plain.size() >= 4) {
      EXPECT_EQ(first.find(c.plain.substr(0, 4)), std::string::npos) << "the plain text shows";
    }

    const CDataKey copy = key;  // a value: a copy opens what the original sealed
    for (const std::string& sealed : {first, second}) {
      std::string plain;
      EXPECT_EQ(copy.Open(sealed, c.associated, plain), 0u);
      EXPECT_EQ(plain, c.plain);
    }
  }
}

TEST(DataKeyTest, AnyChangedByteAnotherEntryOrAnotherKeyIsRefusedAndLeavesNothing) {
  const CDataKey key = FilledKey('\x11');
  const std::string sealed = Sealed(key, "4111111111111111", "entry 7");
  auto expectRefused = [](const CDataKey& opener, const std::string& blob, const std::string& associated) {
    std::string plain = "left over";
    EXPECT_EQ(opener.Open(blob, associated, plain), kBadData);
    EXPECT_EQ(plain, "");
  };

  // Every byte of the nonce, the ciphertext and the tag, flipped by one bit.
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i) + " flipped");
    std::string changed = sealed;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    expectRefused(key, changed, "entry 7");
  }
  // Cut short at every length, and one byte too many.
  for (size_t length = 0; length < sealed.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    expectRefused(key, sealed.substr(0, length), "entry 7");
  }
  expectRefused(key, sealed + '\0', "entry 7");
  for (const char* other : {"entry 8", "entry 7 ", "", "Entry 7"}) {
    SCOPED_TRACE(std::string("associated '") + other + "'");
    expectRefused(key, sealed, other);
  }
  std::string otherKeyBytes(CDataKey::kKeyBytes, '\x11');
  otherKeyBytes.back() = '\x10';
  expectRefused(KeyOf(otherKeyBytes), sealed, "entry 7");

  std::string plain;
  EXPECT_EQ(key.Open(sealed, "entry 7", plain), 0u) << "the blob itself was never changed";
  EXPECT_EQ(plain, "4111111111111111");
}

TEST(DataKeyTest, AKeyOfTheWrongSizeIsEmptyAndRefusesToWork) {
  for (const CDataKey& key : {CDataKey(), KeyOf(std::string(31, 'k')), KeyOf(std::string(33, 'k'))}) {
    EXPECT_TRUE(key.Empty());
    std::string sealed = "left over";
    EXPECT_EQ(key.Seal("4111111111111111", "1", sealed), platform::NTE_BAD_KEY);
    EXPECT_EQ(sealed, "");
    std::string plain = "left over";
    EXPECT_EQ(key.Open(std::string(40, 'x'), "1", plain), platform::NTE_BAD_KEY);
    EXPECT_EQ(plain, "");
  }
  EXPECT_FALSE(FilledKey('k').Empty());
}

TEST(DataKeyTest, OneKeySealsAndOpensOnManyThreadsAtOnce) {
  const CDataKey key = FilledKey('\x3c');
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&key, &failures, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text = "54133300000000" + std::to_string(t * 1000 + i);
        const std::string entry = std::to_string(i);
        std::string sealed;
        std::string plain;
        if (key.Seal(text, entry, sealed) != 0 || key.Open(sealed, entry, plain) != 0 || plain != text) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

// ---- the key file ------------------------------------------------------------

uint32_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  platform::DefaultFileSystem().ListFolder(folder, names);
  return names;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// "DataKey 1\n" and the counting key in lower-case hex, as a person might
// have written it.
std::string CountingKeyFile() {
  std::string file = "DataKey 1\n";
  for (int i = 0; i < 32; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    file += kDigits[i >> 4];
    file += kDigits[i & 15];
  }
  return file + "\n";
}

class DataKeyFileTest : public ::testing::Test {
 protected:
  uint32_t Load(CDataKey& key, bool& created) {
    return platform::LoadOrCreateDataKey(files_, folder_, kName, key, created);
  }
  std::string Path() const { return folder_ + "/" + kName; }
  void MakeFolder() { std::filesystem::create_directories(folder_); }

  static constexpr const char* kName = "card.key";
  testsupport::TempDir dir_;
  CFaultyFileSystem files_;
  const std::string home_ = dir_ / "home";
  const std::string folder_ = home_ + "/keys";
};

TEST_F(DataKeyFileTest, TheFirstStartMakesAPrivateFolderAndKeyFileThatLaterStartsRead) {
  CDataKey made;
  bool created = false;
  ASSERT_EQ(Load(made, created), 0u);
  EXPECT_TRUE(created);
  EXPECT_FALSE(made.Empty());
  EXPECT_EQ(ModeOf(home_), 0700u);
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_EQ(ModeOf(Path()), 0600u);
  EXPECT_EQ(Names(folder_), std::vector<std::string>{kName});
  const std::string file = ReadWholeFile(Path());
  ASSERT_EQ(file.size(), 75u);
  EXPECT_EQ(file.substr(0, 10), "DataKey 1\n");
  EXPECT_EQ(file.find_first_not_of("0123456789ABCDEF", 10), 74u) << Visible(file);
  EXPECT_EQ(file.back(), '\n');
  const std::string sealed = Sealed(made, "4111111111111111", "3");

  WriteFile(Path() + ".Ab12Cd", "half a key");  // a write cut short
  CDataKey read;
  ASSERT_EQ(Load(read, created), 0u);
  EXPECT_FALSE(created);
  EXPECT_EQ(ReadWholeFile(Path()), file);
  EXPECT_EQ(Names(folder_), std::vector<std::string>{kName}) << "the leftover is removed";
  std::string plain;
  EXPECT_EQ(read.Open(sealed, "3", plain), 0u);
  EXPECT_EQ(plain, "4111111111111111");
}

TEST_F(DataKeyFileTest, TheFileHoldsTheKeyAsHexDigits) {
  MakeFolder();
  WriteFile(Path(), CountingKeyFile());
  CDataKey key;
  bool created = true;
  ASSERT_EQ(Load(key, created), 0u);
  EXPECT_FALSE(created);
  std::string plain;
  EXPECT_EQ(key.Open(Sealed(KeyOf(CountingKeyBytes()), "2512", "9"), "9", plain), 0u);
  EXPECT_EQ(plain, "2512");
}

TEST_F(DataKeyFileTest, ADamagedKeyFileIsRefusedAndLeftAsItIsUntilReplacedOnPurpose) {
  const std::string good = CountingKeyFile();
  std::string badDigit = good;
  badDigit[20] = 'g';
  std::string nulDigit = good;
  nulDigit[40] = '\0';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"another version", "DataKey 2\n" + good.substr(10)},
      {"no header", good.substr(10)},
      {"a digit short", good.substr(0, 73) + "\n"},
      {"a digit too many", good.substr(0, 74) + "0\n"},
      {"a digit that is not hex", badDigit},
      {"a NUL among the digits", nulDigit},
      {"no line end", good.substr(0, 74) + " "},
      {"CR LF", good.substr(0, 74) + "\r\n"},
      {"far too long", good + std::string(5000, '0')},
  };
  MakeFolder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path(), c.bytes);
    CDataKey key = FilledKey('x');
    bool created = true;
    EXPECT_EQ(Load(key, created), kDamagedKeyFile);
    EXPECT_TRUE(key.Empty());
    EXPECT_FALSE(created);
    EXPECT_EQ(Visible(ReadWholeFile(Path())), Visible(c.bytes));
  }

  CDataKey replaced;
  ASSERT_EQ(platform::CreateDataKey(files_, folder_, kName, replaced), 0u);
  EXPECT_EQ(ModeOf(Path()), 0600u);
  CDataKey read;
  bool created = true;
  ASSERT_EQ(Load(read, created), 0u);
  EXPECT_FALSE(created);
  std::string plain;
  EXPECT_EQ(read.Open(Sealed(replaced, "2512", "1"), "1", plain), 0u);
  EXPECT_EQ(plain, "2512");
}

TEST_F(DataKeyFileTest, AKeyFileThatCannotBeReadIsLeftAlone) {
  const struct {
    const char* what;
    FileCall call;
    uint32_t code;
  } cases[] = {
      {"no access", FileCall::kOpen, EACCES},
      {"read error", FileCall::kRead, EIO},
  };
  MakeFolder();
  const std::string good = CountingKeyFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path(), good);
    files_.FailOn(c.call, c.code, kName);
    CDataKey key;
    bool created = true;
    EXPECT_EQ(Load(key, created), c.code);
    EXPECT_TRUE(key.Empty());
    EXPECT_FALSE(created);
    EXPECT_EQ(ReadWholeFile(Path()), good);
  }
  std::filesystem::remove(Path());
  std::filesystem::create_directory(Path());
  CDataKey key;
  bool created = true;
  EXPECT_EQ(Load(key, created), static_cast<uint32_t>(EISDIR)) << "a folder in the file's place";
  EXPECT_TRUE(std::filesystem::is_directory(Path()));
  EXPECT_TRUE(files_.JournalOf(FileCall::kRename).empty()) << "nothing was ever written";
  EXPECT_TRUE(files_.JournalOf(FileCall::kLink).empty()) << "nothing was ever written";
}

// Programs started at the same moment on a new key folder (the user's key
// store is shared by every host program of the user) each find no key and
// make one: the first key file made is the one every maker holds, so none
// seals under a key the file does not keep. Nothing is left beside it.
TEST_F(DataKeyFileTest, MakersStartedTogetherOnANewFolderAllHoldTheKeyThatWasMade) {
  constexpr int kMakers = 6;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(home_);
    std::vector<CDataKey> keys(kMakers);
    std::vector<uint32_t> codes(kMakers, 1);
    std::vector<char> created(kMakers, 0);
    std::latch together(kMakers);
    std::vector<std::thread> makers;
    for (int i = 0; i < kMakers; ++i) {
      makers.emplace_back([&, i] {
        together.arrive_and_wait();
        bool made = false;
        codes[static_cast<size_t>(i)] =
            platform::LoadOrCreateDataKey(platform::DefaultFileSystem(), folder_, kName, keys[i], made);
        created[static_cast<size_t>(i)] = made;
      });
    }
    for (std::thread& maker : makers) maker.join();
    EXPECT_EQ(codes, std::vector<uint32_t>(kMakers, 0u));
    EXPECT_EQ(std::count(created.begin(), created.end(), 1), 1) << "one maker made the file";
    CDataKey kept;
    bool made = true;
    ASSERT_EQ(Load(kept, made), 0u);
    for (int i = 0; i < kMakers; ++i) {
      std::string plain;
      EXPECT_EQ(kept.Open(Sealed(keys[static_cast<size_t>(i)], "4111111111111111", "7"), "7", plain), 0u)
          << "maker " << i << " holds a key the file does not keep";
    }
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kName});
  }
}

TEST_F(DataKeyFileTest, AFailedWriteIsReportedAndLeavesNoFileNorTemporaryBehind) {
  const struct {
    const char* what;
    FileCall call;       // a new key file
    FileCall replacing;  // a key file replaced
    uint32_t code;
  } cases[] = {
      {"disk full", FileCall::kWrite, FileCall::kWrite, ENOSPC},
      {"sync fails", FileCall::kSync, FileCall::kSync, EIO},
      {"naming refused", FileCall::kLink, FileCall::kRename, EACCES},
  };
  files_.FailOn(FileCall::kMakeFolder, EACCES);
  CDataKey unmade;
  bool made = true;
  EXPECT_EQ(Load(unmade, made), static_cast<uint32_t>(EACCES));
  EXPECT_FALSE(made);
  EXPECT_FALSE(std::filesystem::exists(home_));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    files_.FailOn(c.call, c.code, kName);
    CDataKey key = FilledKey('x');
    bool created = true;
    EXPECT_EQ(Load(key, created), c.code);
    EXPECT_TRUE(key.Empty());
    EXPECT_FALSE(created);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{});

    // Replacing a damaged file on purpose fails the same way and keeps it.
    WriteFile(Path(), "damaged");
    files_.FailOn(c.replacing, c.code, kName);
    EXPECT_EQ(platform::CreateDataKey(files_, folder_, kName, key), c.code);
    EXPECT_TRUE(key.Empty());
    EXPECT_EQ(ReadWholeFile(Path()), "damaged");
    EXPECT_EQ(Names(folder_), std::vector<std::string>{kName});
    std::filesystem::remove(Path());
  }
  CDataKey key;
  bool created = true;
  ASSERT_EQ(Load(key, created), 0u) << "the next start makes it";
  EXPECT_TRUE(created);
}

}  // namespace
