#pragma once
// The lane's answer to the login challenge: collecting it from the reads of
// the login wait (CLoginAnswer) and judging it (CheckLoginAnswer).
//
// The answer is the text up to its first ETX. Checked in it (and in the text
// after the ETX that came with the same read):
//  - an optional FS followed by the key selector "M" (the second lane-login
//    key; anything else selects the first), ended by the RS of the answer;
//  - RS, the 16 challenge bytes under the selected cipher as upper-case hex, US;
//  - DC1, the lane's block as hex, DC2: sent back under the same cipher;
//  - the client/server password, when one is required: the characters right
//    before the ETX.
//
// Threads: plain values and functions; the cipher is the caller's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ISessionCrypto;

// The login results; the numbers are those of the session's log and tests.
enum class LoginResult : int {
  kVerified = 0,              // challenge answered, password right, block present
  kNoAnswer = 1,              // no complete answer in time, the peer gone, or the answer too long
  kClientPasswordFailed = 2,  // client/server password required and wrong
  kChallengeFailed = 3,       // no RS..US answer, the cipher failed, or a wrong answer
  kUpgradeRequired = 4,       // as kVerified, but without a DC1..DC2 block: a client too old
  kGoingOffline = 5,          // the host went off line during the wait
};

class CLoginAnswer {
 public:
  // Far above any real answer (a public key blob as hex is under 600
  // characters); it bounds what one peer can make the host hold.
  static constexpr size_t kMaxAnswerLength = 32767;

  enum class Progress {
    kWaiting,   // no ETX yet
    kComplete,  // the ETX came; Text() and EtxPosition() hold the answer
    kTooLong,   // more than the maximum came before the ETX: a failed login
  };

  explicit CLoginAnswer(size_t maxAnswerLength = kMaxAnswerLength);

  // Appends the bytes of one read, up to its first NUL (the lane's text ends
  // there). Only the new bytes are searched for the ETX. Every byte received
  // counts toward the maximum, those after a NUL too, so a peer cannot keep
  // the login busy with bytes that are never kept. Once complete or too long,
  // further calls change nothing.
  Progress Append(std::string_view bytes);

  Progress State() const { return progress_; }
  const std::string& Text() const { return text_; }
  // The position of the first ETX in Text(); meaningful once complete.
  size_t EtxPosition() const { return etx_; }

 private:
  const size_t maxAnswerLength_;
  size_t received_ = 0;  // every byte given to Append, NULs and what follows them included
  std::string text_;
  size_t etx_ = 0;
  Progress progress_ = Progress::kWaiting;
};

struct CLoginCheck {
  LoginResult result = LoginResult::kChallengeFailed;
  // The lane's block under the selected cipher, as upper-case hex; "" when
  // there was no block, or it was too long (512 characters or more) or of odd
  // length to be decoded.
  std::string returnedBlockHex;
  // A cipher call failed: the session logs "Encryption failed on Random Block!!!".
  bool cipherFailed = false;
};

// Judges a complete answer. `challenge` is the 16-byte challenge that was
// sent. `password` is the client/server password when one is required,
// std::nullopt when not. A failed cipher on the challenge gives
// kChallengeFailed; one on the block leaves the block's bytes as the lane sent
// them and the login goes on.
CLoginCheck CheckLoginAnswer(const CLoginAnswer& answer, const uint8_t (&challenge)[16], ISessionCrypto& crypto,
                             const std::optional<std::string>& password);

// True when `hex` is the upper-case hex of exactly `count` bytes equal to
// `expected` (at most 128 bytes). Other characters than '0'-'9' and 'A'-'F',
// lower-case letters included, count as 0.
bool MatchesHexAnswer(std::string_view hex, const uint8_t* expected, size_t count);
