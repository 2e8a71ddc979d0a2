// libFuzzer target over the login answer: CLoginAnswer collecting it from
// reads, and CheckLoginAnswer judging it.
//
// The first input byte sets the read length (1 to 253) and whether a password
// is required (the next input bytes up to a NUL are then the password); the
// rest is the lane's bytes. The cipher is a stand-in (XOR per key) that can be
// told to fail through the first byte's top bits. Checked: the collector ends
// in the same state, with the same text up to the ETX, however NUL-free bytes
// are cut into reads; a complete answer is judged the same twice; the
// returned block is upper-case hex of at most 255 bytes and only present
// after a successful challenge.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "lanes/LoginAnswer.h"
#include "lanes/SessionCrypto.h"

namespace {

using fuzzsupport::Fail;

class StandInCipher : public ISessionCrypto {
 public:
  explicit StandInCipher(int failOnCall) : failOnCall_(failOnCall) {}
  bool GenRandom(uint32_t, uint8_t*) override { return true; }
  std::string PublicKeyText() override { return ""; }
  bool ClientCipher(bool secondKey, uint8_t* data, uint32_t* length, uint32_t bufferSize) override {
    if (++calls_ == failOnCall_ || *length > bufferSize) return false;
    for (uint32_t i = 0; i < *length; ++i) data[i] ^= secondKey ? 0xA5 : 0x5A;
    return true;
  }

 private:
  const int failOnCall_;
  int calls_ = 0;
};

const uint8_t kChallenge[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

CLoginAnswer Collect(std::string_view bytes, size_t readLength) {
  CLoginAnswer answer;
  for (size_t at = 0; at < bytes.size(); at += readLength) answer.Append(bytes.substr(at, readLength));
  return answer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t readLength = (data[0] & 0x3F) * 4 + 1;
  const int failOnCall = data[0] >> 6;  // 0: the cipher never fails
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<std::string> password;
  if (readLength % 8 == 5) {
    const size_t nul = rest.find('\0');
    password = std::string(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }

  const CLoginAnswer answer = Collect(rest, readLength);
  // A NUL ends what its own read adds, so only NUL-free bytes are the same
  // answer however they are read.
  if (rest.find('\0') == std::string_view::npos) {
    const CLoginAnswer single = Collect(rest, 1);
    // What follows the ETX in its own read belongs to the answer too.
    const size_t through = answer.State() == CLoginAnswer::Progress::kComplete ? answer.EtxPosition() + 1 : 0;
    if (answer.State() != single.State() || answer.Text().substr(0, through) != single.Text().substr(0, through)) {
      Fail("reads change the answer");
    }
  }
  if (answer.State() != CLoginAnswer::Progress::kComplete) return 0;
  if (answer.Text()[answer.EtxPosition()] != '\x03') Fail("ETX position");
  if (answer.EtxPosition() > CLoginAnswer::kMaxAnswerLength) Fail("over the cap");

  StandInCipher cipher(failOnCall), again(failOnCall);
  const CLoginCheck check = CheckLoginAnswer(answer, kChallenge, cipher, password);
  const CLoginCheck repeat = CheckLoginAnswer(answer, kChallenge, again, password);
  if (check.result != repeat.result || check.returnedBlockHex != repeat.returnedBlockHex) Fail("not repeatable");
  if (check.result == LoginResult::kNoAnswer || check.result == LoginResult::kGoingOffline) Fail("result");
  const std::string& block = check.returnedBlockHex;
  if (block.size() % 2 != 0 || block.size() > 510) Fail("block length");
  if (block.find_first_not_of("0123456789ABCDEF") != std::string::npos) Fail("block not upper-case hex");
  if (!block.empty() && check.result == LoginResult::kChallengeFailed) Fail("block after a failed challenge");
  if (!password && check.result == LoginResult::kClientPasswordFailed) Fail("password checked without one");
  return 0;
}
