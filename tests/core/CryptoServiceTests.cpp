#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/CryptoSecrets.h"
#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "core/PeerKeyCache.h"
#include "platform/OpenSslHandles.h"
#include "support/FaultyFileSystem.h"
#include "support/FileText.h"
#include "lanesim/LaneCrypto.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace {

using ::testing::ElementsAreArray;
using lanesim::CLaneCrypto;
using testsupport::TempDir;
using testsupport::Visible;
using Bytes = std::vector<uint8_t>;

// Each test runs in a fresh working directory with a log folder and a key
// folder of its own.
class CryptoServiceTest : public ::testing::Test {
 protected:
  CryptoServiceTest() : work_(true) {
    keyFolder_ = work_.Path() + "/user/keys";
    service_.SetKeyFolder(keyFolder_);
  }
  ~CryptoServiceTest() override { service_.Stop(); }

  std::string ContainerPath() const { return keyFolder_ + "/" + KeyContainerName(); }

  // The texts of the log lines written since the last call, without their
  // time stamps.
  std::vector<std::string> NewLogLines() {
    const std::vector<std::string> lines = log_.Lines();
    std::vector<std::string> fresh(lines.begin() + std::min(seenLines_, lines.size()), lines.end());
    seenLines_ = lines.size();
    return fresh;
  }

  // The key stream of a session key over 16 known bytes.
  std::string CipherOutput(bool (CCryptoService::*cipher)(uint8_t*, uint32_t*, uint32_t)) {
    uint8_t data[16];
    std::memcpy(data, "0123456789ABCDEF", 16);
    uint32_t length = 16;
    EXPECT_TRUE((service_.*cipher)(data, &length, sizeof data));
    EXPECT_EQ(length, 16u);
    return BytesToHex(16, data);
  }

  TempDir work_;
  testsupport::CLogCapture log_;
  std::string keyFolder_;
  CCryptoService service_;
  size_t seenLines_ = 0;
};

const std::vector<std::string> kFirstRunLog = {
    "Trying ::CtAcCt('A')",
    "Failed ('A') with [0x80090016] Keyset does not exist",
    "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
    "Trying ::CryptAcquireContext('B')",
    "Success on Trying ::CryptAcquireContext('B')",
    "Trying ::CtGtUKy('GA')",
    "Failed ('GA') with [0x8009000d] Key does not exist.",
    "Failure is NTE_NO_KEY",
    "Trying ::CryptGenKey('GB')",
    "Success on Trying CryptGenKey('GB')",
};

const std::vector<std::string> kNextRunLog = {
    "Trying ::CtAcCt('A')",
    "Success on Trying ::CtAcCt('A')",
    "Trying ::CtGtUKy('GA')",
    "Success on Trying CtGtUKy('GA')",
};

TEST_F(CryptoServiceTest, FirstRunCreatesTheContainerAndTheNextRunReusesIt) {
  ASSERT_TRUE(service_.Start(&log_));
  EXPECT_THAT(NewLogLines(), ElementsAreArray(kFirstRunLog));

  // The container is private to the user and holds the pair.
  struct stat info {};
  ASSERT_EQ(stat(keyFolder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(ContainerPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(keyFolder_)) leftovers.push_back(entry.path());
  EXPECT_EQ(leftovers, std::vector<std::string>{ContainerPath()}) << "no temporary file stays behind";

  const std::string keyText = service_.PublicKeyText();
  const std::string keyA = CipherOutput(&CCryptoService::ClientCipherA);
  const std::string keyB = CipherOutput(&CCryptoService::ClientCipherB);
  const std::string keyP = CipherOutput(&CCryptoService::ProvisioningCipher);
  EXPECT_TRUE(service_.Stop());
  EXPECT_TRUE(service_.Stop()) << "a second Stop does nothing";

  CCryptoService next;
  next.SetKeyFolder(keyFolder_);
  ASSERT_TRUE(next.Start(&log_));
  EXPECT_THAT(NewLogLines(), ElementsAreArray(kNextRunLog));
  EXPECT_EQ(next.PublicKeyText(), keyText);
  uint8_t data[16];
  std::memcpy(data, "0123456789ABCDEF", 16);
  uint32_t length = 16;
  ASSERT_TRUE(next.ClientCipherA(data, &length, 16));
  EXPECT_EQ(BytesToHex(16, data), keyA);
  std::memcpy(data, "0123456789ABCDEF", 16);
  ASSERT_TRUE(next.ClientCipherB(data, &length, 16));
  EXPECT_EQ(BytesToHex(16, data), keyB);
  std::memcpy(data, "0123456789ABCDEF", 16);
  ASSERT_TRUE(next.ProvisioningCipher(data, &length, 16));
  EXPECT_EQ(BytesToHex(16, data), keyP);
  next.Stop();
}

TEST_F(CryptoServiceTest, PublicKeyTextIsTheBlobOfA1024BitExchangeKey) {
  EXPECT_EQ(service_.PublicKeyText(), "") << "empty before Start";
  ASSERT_TRUE(service_.Start(&log_));
  const std::string text = service_.PublicKeyText();
  ASSERT_EQ(text.size(), 298u) << Visible(text);
  EXPECT_EQ(text.front(), '\x11');
  EXPECT_EQ(text.back(), '\x12');
  // Header: PUBLICKEYBLOB, version 2, reserved, CALG_RSA_KEYX; "RSA1", 1024 bits, exponent 65537.
  EXPECT_EQ(text.substr(1, 40), "0602000000A40000" "52534131" "00040000" "01000100");
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 1), text.size() - 1) << "upper-case hex only";

  // The modulus is the stored pair's, least significant byte first. Read the
  // pair straight from the container file, so that the blob is checked
  // against the key itself and not against our own reading of the layout.
  std::ifstream in(ContainerPath(), std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  platform::BioPtr bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
  // PEM reading skips the lines before the PEM block.
  platform::EvpPkeyPtr pair(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(pair, nullptr);
  BIGNUM* modulusOut = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pair.get(), OSSL_PKEY_PARAM_RSA_N, &modulusOut), 1);
  platform::BignumPtr modulus(modulusOut);
  uint8_t littleEndian[128];
  ASSERT_EQ(BN_bn2lebinpad(modulus.get(), littleEndian, sizeof littleEndian), 128);
  EXPECT_EQ(text.substr(41, 256), BytesToHex(sizeof littleEndian, littleEndian));
  EXPECT_NE(littleEndian[127], 0) << "the last byte is the modulus's most significant";

  CLaneCrypto lane;
  EXPECT_TRUE(lane.LoadPublicKeyText(text));
}

TEST_F(CryptoServiceTest, SessionKeysAreTheOnesTheLanesHold) {
  // Fixed by the key texts: a change here breaks every lane in the field.
  ASSERT_TRUE(service_.Start(&log_));
  EXPECT_EQ(CipherOutput(&CCryptoService::ClientCipherA), "E356A34EBA31EA30E4D96EFA912A4A62");
  EXPECT_EQ(CipherOutput(&CCryptoService::ClientCipherB), "D33A3B8FB63D9FC7237ABF0E51600B6A");
  EXPECT_EQ(CipherOutput(&CCryptoService::ProvisioningCipher), "3AC17BEFE018E6205E24E4D0515A1CD5");
  EXPECT_EQ(KeyContainerName(), "Pellmoor{67BC60BD-93A8-5DA6-7FDA-605BC000FF6D}");
}

TEST_F(CryptoServiceTest, DamagedKeysetIsDeletedAndMadeAgain) {
  ASSERT_TRUE(service_.Start(&log_));
  const std::string oldKeyText = service_.PublicKeyText();
  const std::string keyA = CipherOutput(&CCryptoService::ClientCipherA);
  service_.Stop();
  NewLogLines();

  // A pair whose modulus lost a bit still parses: one base64 character of
  // the PEM body changed, 16 characters into its second line (bytes 60 and
  // 61 of the key, inside the modulus that starts at byte 37).
  std::string changedModulus = testsupport::ReadWholeFile(ContainerPath());
  const size_t body = changedModulus.find("-----BEGIN PRIVATE KEY-----\n");
  ASSERT_NE(body, std::string::npos);
  char& inModulus = changedModulus[body + 28 + 65 + 16];
  inModulus = inModulus == 'A' ? 'B' : 'A';

  const struct {
    const char* what;
    std::string text;
  } damages[] = {
      {"empty", ""},
      {"garbage", "garbage"},
      {"cut short", "KEY CONTAINER 1\n-----BEGIN PRIVATE KEY-----\nAAAA\n"},
      {"modulus changed", changedModulus},
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::ofstream(ContainerPath(), std::ios::binary | std::ios::trunc) << damage.text;
    CCryptoService service;
    service.SetKeyFolder(keyFolder_);
    ASSERT_TRUE(service.Start(&log_));
    EXPECT_THAT(NewLogLines(), ElementsAreArray(std::vector<std::string>{
                                   "Trying ::CtAcCt('A')",
                                   "Failed ('A') with [0x8009000b] Key not valid for use in specified state.",
                                   "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
                                   "Trying ::CryptAcquireContext('B')",
                                   "Failed ('B') with [0x8009000f] Object already exists.",
                                   "Trying ::CryptAcquireContext('C')",
                                   "Success on Trying ::CryptAcquireContext('C')",
                                   "Deleted Keyset ...",
                                   "Trying ::CryptAcquireContext('D')",
                                   "Success on Trying ::CryptAcquireContext('D')",
                                   "Trying ::CtGtUKy('GA')",
                                   "Failed ('GA') with [0x8009000d] Key does not exist.",
                                   "Failure is NTE_NO_KEY",
                                   "Trying ::CryptGenKey('GB')",
                                   "Success on Trying CryptGenKey('GB')",
                               }));
    EXPECT_NE(service.PublicKeyText(), oldKeyText) << "a new exchange pair";
    uint8_t data[16];
    std::memcpy(data, "0123456789ABCDEF", 16);
    uint32_t length = 16;
    ASSERT_TRUE(service.ClientCipherA(data, &length, 16));
    EXPECT_EQ(BytesToHex(16, data), keyA) << "session keys come only from the key texts";
    service.Stop();
  }
}

TEST_F(CryptoServiceTest, UnreadableContainerFailsTheStartAndIsLeftAlone) {
  struct {
    const char* what;
    std::string folder;
    const char* failure;
  } const cases[] = {
      {"key folder is a file", work_.Path() + "/plainfile", "Failed ('A') with [0x14] Not a directory"},
      {"container is a folder", keyFolder_, "Failed ('A') with [0x15] Is a directory"},
  };
  std::ofstream(work_.Path() + "/plainfile") << "not a folder";
  std::filesystem::create_directories(ContainerPath() + "/inside");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CCryptoService service;
    service.SetKeyFolder(c.folder);
    EXPECT_FALSE(service.Start(&log_));
    EXPECT_THAT(NewLogLines(), ElementsAreArray(std::vector<std::string>{
                                   "Trying ::CtAcCt('A')",
                                   c.failure,
                                   "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE",
                                   "Trying ::CtGtUKy('GA')",
                                   "Failed ('GA') with [0x80090001] Bad UID.",
                                   "Not Handled When Failure is not NTE_NO_KEY",
                                   "Error 80090003  Bad Key. Attempting to Start 128 bit Crypto",
                               }));
    EXPECT_EQ(service.PublicKeyText(), "");
    EXPECT_TRUE(service.Stop());
  }
  EXPECT_TRUE(std::filesystem::exists(work_.Path() + "/plainfile"));
  EXPECT_TRUE(std::filesystem::exists(ContainerPath() + "/inside")) << "the container is never deleted";
}

TEST_F(CryptoServiceTest, ContainerThatCanBeNeitherMadeNorDeletedFailsTheStart) {
  // The key folder is a link to a volume that is not there: no container to
  // open, none can be made, and there is nothing to delete.
  std::filesystem::create_directories(work_.Path() + "/user");
  std::filesystem::create_directory_symlink(work_.Path() + "/unmounted", keyFolder_);
  EXPECT_FALSE(service_.Start(&log_));
  EXPECT_THAT(NewLogLines(), ElementsAreArray(std::vector<std::string>{
                                 "Trying ::CtAcCt('A')",
                                 "Failed ('A') with [0x80090016] Keyset does not exist",
                                 "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
                                 "Trying ::CryptAcquireContext('B')",
                                 "Failed ('B') with [0x2] No such file or directory",
                                 "Trying ::CryptAcquireContext('C')",
                                 "Failed ('C') with [0x80090016] Keyset does not exist",
                                 "Error 80090016  Keyset does not exist Attempting to Start 128 bit Crypto",
                                 "Unable to Delete Keyset...",
                             }));
  EXPECT_EQ(service_.PublicKeyText(), "");
  EXPECT_TRUE(std::filesystem::is_symlink(keyFolder_));
  EXPECT_FALSE(std::filesystem::exists(work_.Path() + "/unmounted")) << "nothing made behind the link";
}

TEST_F(CryptoServiceTest, NothingWorksBeforeStart) {
  uint8_t data[16] = {};
  uint32_t length = 16;
  EXPECT_FALSE(service_.GenRandom(16, data));
  EXPECT_FALSE(service_.ClientCipherA(data, &length, 16));
  EXPECT_FALSE(service_.ClientCipherB(data, &length, 16));
  EXPECT_FALSE(service_.ProvisioningCipher(data, &length, 16));
  std::string out = "untouched";
  EXPECT_FALSE(service_.DecryptWithPeerKey(data, 16, "00", out));
  EXPECT_FALSE(service_.EncryptWithPeerKey(data, 16, out, "text"));
  EXPECT_EQ(out, "untouched");
}

TEST_F(CryptoServiceTest, SessionCiphersAndRandomBytes) {
  ASSERT_TRUE(service_.Start(&log_));
  for (auto cipher : {&CCryptoService::ClientCipherA, &CCryptoService::ClientCipherB,
                      &CCryptoService::ProvisioningCipher}) {
    uint8_t data[16];
    std::memcpy(data, "0123456789ABCDEF", 16);
    uint32_t length = 16;
    ASSERT_TRUE((service_.*cipher)(data, &length, 16));
    EXPECT_NE(std::string(reinterpret_cast<char*>(data), 16), "0123456789ABCDEF");
    ASSERT_TRUE((service_.*cipher)(data, &length, 16));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 16), "0123456789ABCDEF") << "twice gives the bytes back";
    length = 0;
    EXPECT_TRUE((service_.*cipher)(data, &length, 16));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 16), "0123456789ABCDEF");
    length = 17;
    EXPECT_FALSE((service_.*cipher)(data, &length, 16)) << "more data than buffer";
  }
  uint8_t first[16] = {}, second[16] = {};
  ASSERT_TRUE(service_.GenRandom(16, first));
  ASSERT_TRUE(service_.GenRandom(16, second));
  EXPECT_NE(BytesToHex(16, first), BytesToHex(16, second));
  EXPECT_TRUE(service_.GenRandom(0, nullptr));
  EXPECT_THAT(NewLogLines(), ElementsAreArray(kFirstRunLog)) << "the ciphers log nothing";
}

TEST_F(CryptoServiceTest, StartRemovesTheCopiesAnInterruptedKeyWriteLeftBehind) {
  ASSERT_TRUE(service_.Start(&log_));
  service_.Stop();
  NewLogLines();
  // A run stopped while it wrote a new pair leaves "<container>.XXXXXX".
  const std::string leftover = ContainerPath() + ".a1B2c3";
  const std::string unrelated[] = {ContainerPath() + ".bak", keyFolder_ + "/other.a1B2c3"};
  std::filesystem::copy_file(ContainerPath(), leftover);
  for (const std::string& path : unrelated) std::ofstream(path) << "kept";

  CCryptoService next;
  next.SetKeyFolder(keyFolder_);
  ASSERT_TRUE(next.Start(&log_));
  EXPECT_THAT(NewLogLines(), ElementsAreArray(kNextRunLog)) << "the start logs as before";
  EXPECT_FALSE(std::filesystem::exists(leftover));
  for (const std::string& path : unrelated) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  next.Stop();
}

TEST_F(CryptoServiceTest, FileFailuresOfTheContainerAreLoggedAndLeaveNoFileBehind) {
  const struct {
    const char* what;
    testsupport::FileCall call;
    uint32_t code;
    int nth;  // which matching call of the first run fails
    std::vector<std::string> log;
  } cases[] = {
      {"disk full when the pair is stored", testsupport::FileCall::kWrite, ENOSPC, 1,
       {"Trying ::CtAcCt('A')", "Failed ('A') with [0x80090016] Keyset does not exist",
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
        "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
        "Failed ('GA') with [0x8009000d] Key does not exist.", "Failure is NTE_NO_KEY",
        "Trying ::CryptGenKey('GB')", "Failed ('GB') with [0x1c] No space left on device",
        "Error 1c  No space left on device Attempting to Start 128 bit Crypto"}},
      {"sync fails when the pair is stored", testsupport::FileCall::kSync, EIO, 1,
       {"Trying ::CtAcCt('A')", "Failed ('A') with [0x80090016] Keyset does not exist",
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
        "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
        "Failed ('GA') with [0x8009000d] Key does not exist.", "Failure is NTE_NO_KEY",
        "Trying ::CryptGenKey('GB')", "Failed ('GB') with [0x5] Input/output error",
        "Error 5  Input/output error Attempting to Start 128 bit Crypto"}},
      // The new container's file is made with its pair.
      {"folder not writable", testsupport::FileCall::kCreateUnique, EACCES, 1,
       {"Trying ::CtAcCt('A')", "Failed ('A') with [0x80090016] Keyset does not exist",
        "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler", "Trying ::CryptAcquireContext('B')",
        "Success on Trying ::CryptAcquireContext('B')", "Trying ::CtGtUKy('GA')",
        "Failed ('GA') with [0x8009000d] Key does not exist.", "Failure is NTE_NO_KEY",
        "Trying ::CryptGenKey('GB')", "Failed ('GB') with [0xd] Permission denied",
        "Error d  Permission denied Attempting to Start 128 bit Crypto"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir keys;
    testsupport::CFaultyFileSystem files;
    files.FailOn(c.call, c.code, KeyContainerName(), c.nth);
    CCryptoService service(files);
    service.SetKeyFolder(keys.Path());
    EXPECT_FALSE(service.Start(&log_));
    EXPECT_THAT(NewLogLines(), ElementsAreArray(c.log));
    EXPECT_EQ(service.PublicKeyText(), "");
    service.Stop();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(keys.Path())) left.push_back(entry.path());
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{keys.Path() + "/" + KeyContainerName()})
        << "no temporary copy of a key stays behind";
  }
}

// Hosts started at the same moment on a new key folder (a test kit starting
// several, or programs sharing the user's key store), each a process of its
// own: every one starts, with the one pair the container holds, and leaves
// nothing beside it.
TEST_F(CryptoServiceTest, HostsStartedTogetherOnANewKeyFolderAllStartWithThePairStored) {
  constexpr int kHosts = 6;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(keyFolder_);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> hosts;
    std::vector<int> answers;
    for (int i = 0; i < kHosts; ++i) {
      int answer[2];
      ASSERT_EQ(::pipe(answer), 0);
      const pid_t host = ::fork();
      ASSERT_GE(host, 0);
      if (host == 0) {
        // Waits for the word (the pipe closed), starts, and answers with its
        // public key text, empty when the start failed.
        ::close(go[1]);
        char none = 0;
        if (::read(go[0], &none, 1) != 0) ::_exit(2);
        CCryptoService service;
        service.SetKeyFolder(keyFolder_);
        const std::string text = service.Start(nullptr) ? service.PublicKeyText() : "";
        const bool told = ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(told ? 0 : 3);
      }
      ::close(answer[1]);
      hosts.push_back(host);
      answers.push_back(answer[0]);
    }
    ::close(go[0]);
    ::close(go[1]);
    std::vector<std::string> keyTexts;
    for (size_t i = 0; i < hosts.size(); ++i) {
      std::string text;
      char buffer[512];
      ssize_t got = 0;
      while ((got = ::read(answers[i], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
      ::close(answers[i]);
      int status = 0;
      ::waitpid(hosts[i], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "host " << i;
      keyTexts.push_back(text);
    }

    CCryptoService next;
    next.SetKeyFolder(keyFolder_);
    ASSERT_TRUE(next.Start(nullptr));
    EXPECT_EQ(keyTexts, std::vector<std::string>(kHosts, next.PublicKeyText()))
        << "every host started, with the pair the container holds";
    next.Stop();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(keyFolder_)) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::string>{ContainerPath()});
  }
}

// Another start makes the container at a chosen moment of this start's
// making of it: this start then uses that container's pair (never deleting
// it as a damaged one, never replacing it with a pair of its own).
TEST_F(CryptoServiceTest, AContainerAnotherStartMadeMeanwhileIsTheOneUsed) {
  const struct {
    const char* what;
    testsupport::FileCall at;  // the other start runs before this start's first such call
    const char* sign;          // what this start's log then says
  } cases[] = {
      {"after 'A' found none", testsupport::FileCall::kPathStatus,
       "Trying ::CtAcCt('A') again: another start made the keyset"},
      {"while the pair is stored", testsupport::FileCall::kCreateUnique, "Success on Trying CryptGenKey('GB')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(keyFolder_);
    NewLogLines();
    testsupport::CFaultyFileSystem files;
    std::string otherKeyText;
    files.BeforeEachCall([&](testsupport::FileCall call, size_t) {
      if (call != c.at || !otherKeyText.empty()) return;
      CCryptoService other;
      other.SetKeyFolder(keyFolder_);
      EXPECT_TRUE(other.Start(nullptr));
      otherKeyText = other.PublicKeyText();
    });
    CCryptoService service(files);
    service.SetKeyFolder(keyFolder_);
    ASSERT_TRUE(service.Start(&log_));
    files.BeforeEachCall(nullptr);
    EXPECT_FALSE(otherKeyText.empty());
    EXPECT_EQ(service.PublicKeyText(), otherKeyText);
    const std::vector<std::string> lines = NewLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.sign), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Deleted Keyset ..."), lines.end());
    service.Stop();
    CCryptoService next;
    next.SetKeyFolder(keyFolder_);
    ASSERT_TRUE(next.Start(nullptr));
    EXPECT_EQ(next.PublicKeyText(), otherKeyText) << "the container holds that pair";
    next.Stop();
  }
}

// ---- lane messages ------------------------------------------------------------

class PeerKeyTest : public CryptoServiceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.Start(&log_));
    ASSERT_TRUE(lane_.LoadPublicKeyText(service_.PublicKeyText()));
    NewLogLines();
  }
  bool Decrypt(const Bytes& blob, const std::string& hex, std::string& plain) {
    return service_.DecryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), hex, plain);
  }
  bool Encrypt(const Bytes& blob, std::string& hex, const std::string& plain) {
    return service_.EncryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), hex, plain);
  }
  CLaneCrypto lane_;
};

TEST_F(PeerKeyTest, RoundTripWithTheLaneBothWays) {
  const std::string request = "TStream=Transaction\x1CTranType=Credit\x1CTranCode=Sale\x1CPurchase=10.00";
  std::string plain;
  ASSERT_TRUE(Decrypt(lane_.KeyBlob(), lane_.EncryptToHex(request), plain));
  EXPECT_EQ(plain, request);

  const std::string response = "<RStream>\r\n\t<CmdResponse>\r\n</RStream>\r\n";
  std::string hex;
  ASSERT_TRUE(Encrypt(lane_.KeyBlob(), hex, response));
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  std::string back;
  ASSERT_TRUE(lane_.DecryptHex(hex, back));
  EXPECT_EQ(back, response);

  // Every message starts the key stream afresh, and a new key gives new bytes.
  std::string again;
  ASSERT_TRUE(Encrypt(lane_.KeyBlob(), again, response));
  EXPECT_EQ(again, hex);
  CLaneCrypto other;
  ASSERT_TRUE(other.LoadPublicKeyText(service_.PublicKeyText()));
  ASSERT_TRUE(Encrypt(other.KeyBlob(), again, response));
  EXPECT_NE(again, hex);
  EXPECT_THAT(NewLogLines(), ::testing::IsEmpty());
}

TEST_F(PeerKeyTest, MessageEdgeCases) {
  std::string plain = "untouched";
  EXPECT_FALSE(Decrypt(lane_.KeyBlob(), "", plain)) << "empty hex";
  EXPECT_FALSE(Decrypt(lane_.KeyBlob(), lane_.EncryptToHex("abc") + "0", plain)) << "odd hex";
  EXPECT_EQ(plain, "untouched");

  ASSERT_TRUE(Decrypt(lane_.KeyBlob(), lane_.EncryptToHex(std::string("before\0after", 12)), plain));
  EXPECT_EQ(plain, "before") << "the text ends at a NUL";

  std::string hex = "untouched";
  ASSERT_TRUE(Encrypt(lane_.KeyBlob(), hex, ""));
  EXPECT_EQ(hex, "");
  EXPECT_THAT(NewLogLines(), ::testing::IsEmpty());

  // A shorter RC4 key still works.
  lane_.SetMessageKey(Bytes{1, 2, 3, 4, 5});
  ASSERT_TRUE(Decrypt(lane_.KeyBlob(), lane_.EncryptToHex("short key"), plain));
  EXPECT_EQ(plain, "short key");
}

TEST_F(PeerKeyTest, BadKeyBlobsFailSilentlyAndLeaveTheServiceUsable) {
  const Bytes key(16, 0x5A);
  Bytes good = lane_.WrapKey(key);
  auto with = [&](size_t at, uint8_t value) {
    Bytes blob = good;
    blob[at] = value;
    return blob;
  };
  Bytes allOnes = good;
  std::fill(allOnes.begin() + 12, allOnes.end(), 0xFF);
  Bytes allZeros = good;
  std::fill(allZeros.begin() + 12, allZeros.end(), 0x00);
  // PKCS#1 v1.5 blocks that break its rules, wrapped without RSA's own
  // padding: 00 02, at least eight non-zero padding bytes, 00, the key.
  const size_t blockBytes = lane_.ModulusBytes();
  ASSERT_EQ(blockBytes, 128u);
  auto block = [&](uint8_t type, size_t paddingBytes, bool separator, size_t keyBytes) {
    Bytes b = {0x00, type};
    b.insert(b.end(), paddingBytes, type == 0x01 ? 0xFF : 0xA5);
    if (separator) b.push_back(0x00);
    b.insert(b.end(), keyBytes, 0x5A);
    return lane_.WrapBlock(b);
  };
  CLaneCrypto stranger;
  {
    // A lane that took another host's key.
    TempDir otherFolder;
    CCryptoService otherHost;
    otherHost.SetKeyFolder(otherFolder.Path());
    ASSERT_TRUE(otherHost.Start(&log_));
    ASSERT_TRUE(stranger.LoadPublicKeyText(otherHost.PublicKeyText()));
    otherHost.Stop();
  }
  NewLogLines();

  struct {
    const char* what;
    Bytes blob;
  } const cases[] = {
      {"empty", {}},
      {"one byte short", Bytes(good.begin(), good.end() - 1)},
      {"one byte long", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"public key blob type", with(0, CLaneCrypto::kPublicKeyBlob)},
      {"version 1", with(1, 1)},
      {"reserved not zero", with(2, 1)},
      {"triple-DES key", lane_.WrapKey(Bytes(24, 0x5A), 0x6603)},
      {"DES key", lane_.WrapKey(Bytes(8, 0x5A), 0x6601)},
      {"RC2 key", lane_.WrapKey(key, 0x6602)},
      {"signature key algorithm", lane_.WrapKey(key, CLaneCrypto::kCalgRc4, 0x2400)},
      {"ciphertext not below the modulus", allOnes},
      {"ciphertext zero", allZeros},
      {"block type 01", block(0x01, blockBytes - 3 - 16, true, 16)},
      {"no zero after the padding", block(0x02, blockBytes - 2, false, 0)},
      {"padding of 7 bytes", block(0x02, 7, true, blockBytes - 3 - 7)},
      {"key of 4 bytes", lane_.WrapKey(Bytes(4, 0x5A))},
      {"key of 17 bytes", lane_.WrapKey(Bytes(17, 0x5A))},
      {"wrapped for another host", stranger.WrapKey(key)},
  };
  const std::string hex = lane_.EncryptToHex("request");
  ASSERT_EQ(block(0x02, blockBytes - 3 - 16, true, 16).size(), lane_.KeyBlob().size());
  std::string control;
  ASSERT_TRUE(Decrypt(block(0x02, blockBytes - 3 - 16, true, 16), CLaneCrypto::ToHex(Bytes(3, 0)), control))
      << "a block that keeps the rules imports";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.blob.empty() && std::string(c.what) != "empty") << "the test could not build the blob";
    std::string plain = "untouched";
    std::string out = "untouched";
    EXPECT_FALSE(Decrypt(c.blob, hex, plain));
    EXPECT_FALSE(Encrypt(c.blob, out, "response"));
    EXPECT_EQ(plain, "untouched");
    EXPECT_EQ(out, "untouched");
  }
  std::string ignored;
  EXPECT_FALSE(service_.DecryptWithPeerKey(nullptr, 140, hex, ignored)) << "no blob";
  EXPECT_THAT(NewLogLines(), ::testing::IsEmpty()) << "import failures are silent";

  std::string plain;
  ASSERT_TRUE(Decrypt(lane_.KeyBlob(), hex, plain));
  EXPECT_EQ(plain, "request");
}

TEST_F(PeerKeyTest, TheRequestsKeyEncryptsTheAnswerWithoutASecondImport) {
  platform::CSessionKey messageKey;
  std::string plain;
  ASSERT_TRUE(service_.DecryptWithPeerKey(lane_.KeyBlob().data(), static_cast<uint32_t>(lane_.KeyBlob().size()),
                                          lane_.EncryptToHex("request"), plain, messageKey));
  EXPECT_EQ(plain, "request");
  ASSERT_FALSE(messageKey.Empty());

  const std::string response = "<RStream>\r\n</RStream>\r\n";
  std::string viaBlob;
  ASSERT_TRUE(Encrypt(lane_.KeyBlob(), viaBlob, response));
  std::string viaKey;
  ASSERT_TRUE(service_.EncryptWithMessageKey(messageKey, viaKey, response));
  EXPECT_EQ(viaKey, viaBlob) << "the lane sees the same bytes";

  // The key is the record's own: it still answers once the service has stopped.
  service_.Stop();
  ASSERT_TRUE(service_.EncryptWithMessageKey(messageKey, viaKey, response));
  EXPECT_EQ(viaKey, viaBlob);
  EXPECT_FALSE(service_.EncryptWithMessageKey(platform::CSessionKey(), viaKey, response)) << "no key";

  platform::CSessionKey untouched = messageKey;
  EXPECT_FALSE(service_.DecryptWithPeerKey(lane_.KeyBlob().data(), static_cast<uint32_t>(lane_.KeyBlob().size()),
                                           lane_.EncryptToHex("request"), plain, untouched));
  EXPECT_TRUE(untouched == messageKey) << "left alone on false";
  EXPECT_THAT(NewLogLines(), ::testing::IsEmpty());
}

// A session's remembered key answers only the blob it came in, under the key
// set that unwrapped it: a lane that changes its key, another lane's blob, a
// blob that does not unwrap and a restart with a new exchange pair each give
// what they give without it.
TEST_F(PeerKeyTest, ARememberedKeyServesOnlyItsOwnBlobUnderTheSameKeys) {
  CPeerKeyCache lastKey;
  auto decrypt = [&](const CLaneCrypto& lane, const std::string& request, std::string& plain,
                     platform::CSessionKey& messageKey) {
    const Bytes& blob = lane.KeyBlob();
    return service_.DecryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), lane.EncryptToHex(request),
                                       plain, messageKey, lastKey);
  };
  platform::CSessionKey withoutCache;
  std::string plain;
  ASSERT_TRUE(service_.DecryptWithPeerKey(lane_.KeyBlob().data(), static_cast<uint32_t>(lane_.KeyBlob().size()),
                                          lane_.EncryptToHex("one"), plain, withoutCache));
  for (const char* request : {"one", "two", "three"}) {
    platform::CSessionKey messageKey;
    ASSERT_TRUE(decrypt(lane_, request, plain, messageKey)) << request;
    EXPECT_EQ(plain, request);
    EXPECT_TRUE(messageKey == withoutCache) << "the answer is encrypted under the lane's key";
  }

  CLaneCrypto other;
  ASSERT_TRUE(other.LoadPublicKeyText(service_.PublicKeyText()));
  platform::CSessionKey otherKey;
  ASSERT_TRUE(decrypt(other, "another lane", plain, otherKey));
  EXPECT_EQ(plain, "another lane");
  EXPECT_FALSE(otherKey == withoutCache);
  lane_.NewMessageKey();
  platform::CSessionKey newKey;
  ASSERT_TRUE(decrypt(lane_, "new key", plain, newKey));
  EXPECT_EQ(plain, "new key");
  EXPECT_FALSE(newKey == withoutCache);

  // A blob that does not unwrap fails as before and leaves the key in use.
  const Bytes blob = lane_.KeyBlob();
  Bytes broken = blob;
  broken[20] ^= 0x01;
  std::string untouched = "untouched";
  platform::CSessionKey ignored;
  EXPECT_FALSE(service_.DecryptWithPeerKey(broken.data(), static_cast<uint32_t>(broken.size()),
                                           lane_.EncryptToHex("broken"), untouched, ignored, lastKey));
  EXPECT_EQ(untouched, "untouched");
  ASSERT_TRUE(decrypt(lane_, "after", plain, ignored));
  EXPECT_EQ(plain, "after");

  // After a stop nothing decrypts; after a restart with a new pair the old
  // blob is unwrapped afresh and fails, as it would without the cache.
  const std::string oldPublicKey = service_.PublicKeyText();
  service_.Stop();
  EXPECT_FALSE(decrypt(lane_, "stopped", plain, ignored));
  ASSERT_TRUE(std::filesystem::remove(ContainerPath()));
  ASSERT_TRUE(service_.Start(&log_));
  ASSERT_NE(service_.PublicKeyText(), oldPublicKey) << "a new pair";
  EXPECT_FALSE(Decrypt(blob, lane_.EncryptToHex("old pair"), plain));
  EXPECT_FALSE(decrypt(lane_, "old pair", plain, ignored));
  ASSERT_TRUE(lane_.LoadPublicKeyText(service_.PublicKeyText()));
  ASSERT_TRUE(decrypt(lane_, "new pair", plain, ignored));
  EXPECT_EQ(plain, "new pair");
  lastKey.Clear();
  ASSERT_TRUE(decrypt(lane_, "cleared", plain, ignored));
  EXPECT_EQ(plain, "cleared");
}

// Lanes decrypt and answer on threads of their own while the service stops
// under them: every call either works completely or fails, and the keys
// outlive the calls that took them (the sanitizers see any use after free).
TEST_F(PeerKeyTest, CallsFromManyThreadsRunWhileTheServiceStops) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 40;
  std::atomic<int> wrong{0};
  std::latch halfway(kThreads);  // every lane has made half its calls
  std::vector<std::thread> lanes;
  for (int t = 0; t < kThreads; ++t) {
    lanes.emplace_back([&, t] {
      CLaneCrypto lane;
      if (!lane.LoadPublicKeyText(service_.PublicKeyText())) {
        ++wrong;
        halfway.count_down();
        return;
      }
      const std::string request = "request of lane " + std::to_string(t);
      for (int i = 0; i < kCalls; ++i) {
        std::string plain;
        std::string hex;
        uint8_t data[16] = {};
        uint32_t length = sizeof data;
        const Bytes& blob = lane.KeyBlob();
        if (service_.DecryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), lane.EncryptToHex(request),
                                        plain) &&
            plain != request) {
          ++wrong;
        }
        if (service_.EncryptWithPeerKey(blob.data(), static_cast<uint32_t>(blob.size()), hex, request) &&
            hex != lane.EncryptToHex(request)) {
          ++wrong;
        }
        service_.ClientCipherA(data, &length, sizeof data);
        if (i == kCalls / 2) halfway.count_down();
      }
    });
  }
  halfway.wait();
  service_.Stop();
  for (std::thread& lane : lanes) lane.join();
  EXPECT_EQ(wrong.load(), 0);
  std::string plain;
  EXPECT_FALSE(Decrypt(lane_.KeyBlob(), lane_.EncryptToHex("late"), plain)) << "nothing works after Stop";
}

TEST(HexRoutines, MaskSelectKeepsCharactersWhoseMaskIsNotOne) {
  const uint8_t mask[] = {0, 1, 2, 1, 0xFF, 1};
  EXPECT_EQ(MaskSelect("abcdef", mask), "ace");
  EXPECT_EQ(MaskSelect("abcdefgh", mask), "ace") << "characters past the mask are dropped";
  EXPECT_EQ(MaskSelect("", mask), "");
}

}  // namespace
