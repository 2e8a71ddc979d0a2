#include "lanes/LoginAnswer.h"

#include <cstring>

#include "core/HexText.h"
#include "core/ProtocolConstants.h"
#include "lanes/SessionCrypto.h"
#include "platform/SecretBytes.h"

namespace {

constexpr size_t kChallengeLength = 16;
constexpr size_t kMaxAnswerBytes = 128;
constexpr size_t kBlockBufferSize = 256;
constexpr size_t kMaxBlockHexLength = 2 * kBlockBufferSize - 1;
constexpr std::string_view kSecondKeySelector = "M";

// Whether the lane asked for the second lane-login key: an FS, then exactly
// "M" up to the RS of the answer.
bool SelectsSecondKey(const std::string& text, size_t rs) {
  const size_t fs = text.find(ControlChar::kFS);
  if (fs == std::string::npos || fs > rs) return false;
  return std::string_view(text).substr(fs + 1, rs - fs - 1) == kSecondKeySelector;
}

// The client/server password check: at least password.size() + 1 characters
// before the ETX, the last of them equal to the password.
bool PasswordMatches(const CLoginAnswer& answer, const std::string& password) {
  const size_t etx = answer.EtxPosition();
  if (etx < password.size() + 1) return false;
  const platform::CSecretBytes sent(std::string_view(answer.Text()).substr(etx - password.size(), password.size()));
  return sent == platform::CSecretBytes(password);
}

}  // namespace

CLoginAnswer::CLoginAnswer(size_t maxAnswerLength) : maxAnswerLength_(maxAnswerLength) {}

CLoginAnswer::Progress CLoginAnswer::Append(std::string_view bytes) {
  if (progress_ != Progress::kWaiting) return progress_;
  const size_t receivedBefore = received_;
  received_ += bytes.size();
  bytes = bytes.substr(0, bytes.find('\0'));
  const size_t etx = bytes.find(ControlChar::kETX);
  if (etx != std::string_view::npos) {
    // Everything received before the ETX counts, the bytes dropped after
    // NULs of earlier reads too; its position in the text is where it is kept.
    etx_ = text_.size() + etx;
    progress_ = receivedBefore + etx > maxAnswerLength_ ? Progress::kTooLong : Progress::kComplete;
    if (progress_ == Progress::kComplete) text_.append(bytes);
    return progress_;
  }
  if (received_ > maxAnswerLength_) {
    progress_ = Progress::kTooLong;
    text_.clear();
    text_.shrink_to_fit();
    return progress_;
  }
  text_.append(bytes);
  return progress_;
}

CLoginCheck CheckLoginAnswer(const CLoginAnswer& answer, const uint8_t (&challenge)[16], ISessionCrypto& crypto,
                             const std::optional<std::string>& password) {
  CLoginCheck check;
  check.result = LoginResult::kChallengeFailed;
  const std::string& text = answer.Text();

  const size_t rs = text.find(ControlChar::kRS);
  if (rs == std::string::npos) return check;
  const size_t us = text.find(ControlChar::kUS, rs);
  if (us == std::string::npos) return check;
  const std::string_view hexAnswer = std::string_view(text).substr(rs + 1, us - rs - 1);

  const bool secondKey = SelectsSecondKey(text, rs);
  uint8_t expected[kChallengeLength];
  std::memcpy(expected, challenge, kChallengeLength);
  uint32_t length = kChallengeLength;
  if (!crypto.ClientCipher(secondKey, expected, &length, kChallengeLength)) {
    check.cipherFailed = true;
    return check;
  }
  if (!MatchesHexAnswer(hexAnswer, expected, kChallengeLength)) return check;

  bool blockPresent = false;
  const size_t dc1 = text.find(ControlChar::kDC1);
  const size_t dc2 = dc1 == std::string::npos ? std::string::npos : text.find(ControlChar::kDC2, dc1);
  if (dc2 != std::string::npos) {
    blockPresent = true;
    const std::string_view block = std::string_view(text).substr(dc1 + 1, dc2 - dc1 - 1);
    if (block.size() <= kMaxBlockHexLength && block.size() % 2 == 0) {
      platform::CSecretBytes bytes(kBlockBufferSize);
      DecodeHexPairs(block, bytes.data());
      uint32_t count = static_cast<uint32_t>(block.size() / 2);
      if (!crypto.ClientCipher(secondKey, bytes.data(), &count, kBlockBufferSize)) {
        check.cipherFailed = true;
        count = static_cast<uint32_t>(block.size() / 2);
      }
      check.returnedBlockHex = BytesToHex(count, bytes.data());
    }
  }

  if (password && !PasswordMatches(answer, *password)) {
    check.result = LoginResult::kClientPasswordFailed;
    return check;
  }
  check.result = blockPresent ? LoginResult::kVerified : LoginResult::kUpgradeRequired;
  return check;
}

bool MatchesHexAnswer(std::string_view hex, const uint8_t* expected, size_t count) {
  if (hex.size() / 2 > kMaxAnswerBytes || hex.size() % 2 != 0) return false;
  if (hex.size() / 2 != count) return false;
  uint8_t decoded[kMaxAnswerBytes];
  DecodeHexPairs(hex, decoded);
  return std::memcmp(decoded, expected, count) == 0;
}
