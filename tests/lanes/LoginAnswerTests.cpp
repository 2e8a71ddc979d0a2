#include "lanes/LoginAnswer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lanes/SessionCrypto.h"
#include "support/ControlText.h"
#include "support/VisibleBytes.h"

namespace {

using testsupport::kDC1;
using testsupport::kDC2;
using testsupport::kETX;
using testsupport::kFS;
using testsupport::kRS;
using testsupport::kUS;
using testsupport::Visible;

// Two easily told apart "ciphers": XOR with 0x5A (first key) or 0xA5 (second
// key); either can be made to fail on its first or second call.
class FakeCipher : public ISessionCrypto {
 public:
  bool GenRandom(uint32_t, uint8_t*) override { return true; }
  std::string PublicKeyText() override { return ""; }
  bool ClientCipher(bool secondKey, uint8_t* data, uint32_t* length, uint32_t bufferSize) override {
    ++calls;
    usedSecondKey = secondKey;
    if (calls == failOnCall || *length > bufferSize) return false;
    for (uint32_t i = 0; i < *length; ++i) data[i] ^= Key(secondKey);
    return true;
  }
  static uint8_t Key(bool secondKey) { return secondKey ? 0xA5 : 0x5A; }

  int calls = 0;
  int failOnCall = 0;  // 0: never
  bool usedSecondKey = false;
};

const uint8_t kChallenge[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

// The right answer to kChallenge under one key.
std::string RightAnswer(bool secondKey) {
  std::vector<uint8_t> bytes(kChallenge, kChallenge + 16);
  for (uint8_t& b : bytes) b ^= FakeCipher::Key(secondKey);
  return Hex(bytes);
}

const std::string kBlock = "0102A0FF";
std::string BlockBack(bool secondKey) {
  std::vector<uint8_t> bytes = {0x01, 0x02, 0xA0, 0xFF};
  for (uint8_t& b : bytes) b ^= FakeCipher::Key(secondKey);
  return Hex(bytes);
}

std::string Repeated(const std::string& text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

CLoginCheck Check(const std::string& text, const std::optional<std::string>& password, FakeCipher& cipher) {
  CLoginAnswer answer;
  EXPECT_EQ(answer.Append(text), CLoginAnswer::Progress::kComplete) << Visible(text);
  return CheckLoginAnswer(answer, kChallenge, cipher, password);
}

struct LoginCase {
  const char* name;
  std::string text;
  std::optional<std::string> password;
  LoginResult result;
  std::string returnedBlock;
};

TEST(LoginAnswerTest, JudgesEveryKindOfAnswer) {
  const std::string a = RightAnswer(false);
  const std::string b = RightAnswer(true);
  const std::string lower = [&] {
    std::string s = a;
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    return s;
  }();
  const std::string block = kDC1 + kBlock + kDC2;
  const std::vector<LoginCase> cases = {
      {"first key, block", "L1" + kRS + a + kUS + block + kETX, std::nullopt, LoginResult::kVerified, BlockBack(false)},
      {"selector M picks the second key", "L1" + kFS + "M" + kRS + b + kUS + block + kETX, std::nullopt,
       LoginResult::kVerified, BlockBack(true)},
      {"selector m picks the first key", "L1" + kFS + "m" + kRS + a + kUS + block + kETX, std::nullopt,
       LoginResult::kVerified, BlockBack(false)},
      {"selector MM picks the first key", "L1" + kFS + "MM" + kRS + b + kUS + block + kETX, std::nullopt,
       LoginResult::kChallengeFailed, ""},
      {"RS before the FS: empty selector", kRS + a + kUS + kFS + "M" + block + kETX, std::nullopt,
       LoginResult::kVerified, BlockBack(false)},
      {"lower-case hex fails", kRS + lower + kUS + block + kETX, std::nullopt, LoginResult::kChallengeFailed, ""},
      {"wrong answer", kRS + b + kUS + block + kETX, std::nullopt, LoginResult::kChallengeFailed, ""},
      {"no RS", a + kUS + block + kETX, std::nullopt, LoginResult::kChallengeFailed, ""},
      {"no US after the RS", kUS + kRS + a + block + kETX, std::nullopt, LoginResult::kChallengeFailed, ""},
      {"answer one byte short", kRS + a.substr(2) + kUS + block + kETX, std::nullopt, LoginResult::kChallengeFailed,
       ""},
      {"no block: a client too old", kRS + a + kUS + kETX, std::nullopt, LoginResult::kUpgradeRequired, ""},
      {"DC2 before DC1 is no block", kDC2 + kRS + a + kUS + kDC1 + kETX, std::nullopt, LoginResult::kUpgradeRequired,
       ""},
      {"odd block counts as present, not decoded", kRS + a + kUS + kDC1 + "ABC" + kDC2 + kETX, std::nullopt,
       LoginResult::kVerified, ""},
      {"block of 512 characters is not decoded", kRS + a + kUS + kDC1 + std::string(512, '1') + kDC2 + kETX,
       std::nullopt, LoginResult::kVerified, ""},
      {"block of 510 characters is", kRS + a + kUS + kDC1 + std::string(510, '0') + kDC2 + kETX, std::nullopt,
       LoginResult::kVerified, Repeated("5A", 255)},
      {"answer parts after the ETX count", "L1" + kETX + kRS + a + kUS + block, std::nullopt, LoginResult::kVerified,
       BlockBack(false)},
      {"password right", kRS + a + kUS + block + "secret" + kETX, "secret", LoginResult::kVerified, BlockBack(false)},
      {"password is case-sensitive", kRS + a + kUS + block + "Secret" + kETX, "secret",
       LoginResult::kClientPasswordFailed, BlockBack(false)},
      {"password not last", kRS + a + kUS + "secret" + block + kETX, "secret", LoginResult::kClientPasswordFailed,
       BlockBack(false)},
      {"password needs one more character before it", "secret" + kETX + kRS + a + kUS + block, "secret",
       LoginResult::kClientPasswordFailed, BlockBack(false)},
      {"empty password, one character before the ETX", "x" + kETX + kRS + a + kUS + block, "",
       LoginResult::kVerified, BlockBack(false)},
      {"empty password, nothing before the ETX", kETX + kRS + a + kUS + block, "",
       LoginResult::kClientPasswordFailed, BlockBack(false)},
      {"password right, no block", kRS + a + kUS + "pw" + kETX, "pw", LoginResult::kUpgradeRequired, ""},
      {"wrong challenge wins over a wrong password", kRS + b + kUS + block + "no" + kETX, "pw",
       LoginResult::kChallengeFailed, ""},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCipher cipher;
    const CLoginCheck check = Check(c.text, c.password, cipher);
    EXPECT_EQ(check.result, c.result);
    EXPECT_EQ(check.returnedBlockHex, c.returnedBlock);
    EXPECT_FALSE(check.cipherFailed);
  }
}

TEST(LoginAnswerTest, CipherFailureOnTheChallengeFailsTheLoginAndOnTheBlockDoesNot) {
  const std::string text = kRS + RightAnswer(false) + kUS + kDC1 + kBlock + kDC2 + kETX;
  FakeCipher onChallenge;
  onChallenge.failOnCall = 1;
  CLoginCheck check = Check(text, std::nullopt, onChallenge);
  EXPECT_EQ(check.result, LoginResult::kChallengeFailed);
  EXPECT_TRUE(check.cipherFailed);

  FakeCipher onBlock;
  onBlock.failOnCall = 2;
  check = Check(text, std::nullopt, onBlock);
  EXPECT_EQ(check.result, LoginResult::kVerified);
  EXPECT_TRUE(check.cipherFailed);
  EXPECT_EQ(check.returnedBlockHex, kBlock);  // the lane's own bytes
}

TEST(LoginAnswerTest, CollectsAnAnswerSplitAnywhereUpToItsFirstEtx) {
  const std::string text = "L1" + kFS + "M" + kRS + RightAnswer(true) + kUS + kDC1 + kBlock + kDC2 + "pw" + kETX;
  for (size_t cut = 0; cut < text.size(); ++cut) {
    CLoginAnswer answer;
    EXPECT_EQ(answer.Append(text.substr(0, cut)), CLoginAnswer::Progress::kWaiting) << cut;
    EXPECT_EQ(answer.Append(text.substr(cut)), CLoginAnswer::Progress::kComplete) << cut;
    EXPECT_EQ(answer.EtxPosition(), text.size() - 1);
    FakeCipher cipher;
    const CLoginCheck check = CheckLoginAnswer(answer, kChallenge, cipher, std::string("pw"));
    EXPECT_EQ(check.result, LoginResult::kVerified) << cut;
    EXPECT_TRUE(cipher.usedSecondKey);
  }
}

TEST(LoginAnswerTest, NulEndsWhatOneReadAddsAndTheAnswerIsCapped) {
  CLoginAnswer answer;
  EXPECT_EQ(answer.Append(std::string("ab\0cd", 5)), CLoginAnswer::Progress::kWaiting);
  EXPECT_EQ(answer.Append("ef" + kETX + "gh"), CLoginAnswer::Progress::kComplete);
  EXPECT_EQ(answer.Text(), "abef" + kETX + "gh");
  EXPECT_EQ(answer.EtxPosition(), 4u);
  EXPECT_EQ(answer.Append("more"), CLoginAnswer::Progress::kComplete);
  EXPECT_EQ(answer.Text(), "abef" + kETX + "gh");

  struct Capped {
    std::vector<std::string> reads;
    CLoginAnswer::Progress progress;
  };
  const Capped cases[] = {
      {{"0123456789" + kETX}, CLoginAnswer::Progress::kComplete},            // 10 before the ETX: the cap
      {{"01234567890" + kETX}, CLoginAnswer::Progress::kTooLong},            // 11 before the ETX
      {{"01234", "56789", "0"}, CLoginAnswer::Progress::kTooLong},           // 11 without one
      {{"01234", "56789"}, CLoginAnswer::Progress::kWaiting},                // 10 without one
      {{"01234", "56789", "0" + kETX}, CLoginAnswer::Progress::kTooLong},
      // NULs are received bytes too, though no text is kept of them.
      {{std::string(11, '\0')}, CLoginAnswer::Progress::kTooLong},
      {{std::string("0123\0\0\0", 7), std::string(4, '\0')}, CLoginAnswer::Progress::kTooLong},
      {{std::string(10, '\0')}, CLoginAnswer::Progress::kWaiting},
      {{std::string(10, '\0'), kETX}, CLoginAnswer::Progress::kComplete},
      {{std::string(6, '\0'), std::string("0123\0", 5) + kETX}, CLoginAnswer::Progress::kTooLong},
  };
  for (const Capped& c : cases) {
    CLoginAnswer capped(10);
    CLoginAnswer::Progress progress = CLoginAnswer::Progress::kWaiting;
    for (const std::string& read : c.reads) progress = capped.Append(read);
    EXPECT_EQ(progress, c.progress) << Visible(c.reads.back());
  }
  CLoginAnswer real;
  EXPECT_EQ(real.Append(std::string(CLoginAnswer::kMaxAnswerLength + 1, 'x')), CLoginAnswer::Progress::kTooLong);
  EXPECT_EQ(real.Append(kETX), CLoginAnswer::Progress::kTooLong);
}

TEST(LoginAnswerTest, MatchesHexAnswerOnlyForTheExactUpperCaseBytes) {
  const uint8_t bytes[3] = {0xAB, 0x01, 0xF0};
  struct Case {
    std::string hex;
    size_t count;
    bool matches;
  };
  const Case cases[] = {
      {"AB01F0", 3, true},  {"ab01f0", 3, false},          {"AB01F", 3, false}, {"AB01F000", 3, false},
      {"AB01", 3, false},   {"AB01F0", 2, false},          {"", 0, true},
      {std::string(258, '0'), 129, false},  // over 128 bytes
  };
  const uint8_t zeros[129] = {};
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesHexAnswer(c.hex, c.count > 3 ? zeros : bytes, c.count), c.matches) << c.hex;
  }
  EXPECT_TRUE(MatchesHexAnswer(std::string(256, '0'), zeros, 128));
}

}  // namespace
