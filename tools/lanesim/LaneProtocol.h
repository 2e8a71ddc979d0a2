#pragma once
// The lane protocol as a lane speaks it, as pure functions of text: the
// frames the host sends (FS, a flag, "00", STX, the body, ETX), the reply
// document inside them, the greeting and the login answer, and the messages a
// lane sends (a request in its envelope, an abort notice).
//
// The layout of the lane's login answer is ours (the host looks only for its
// pieces): FS, the key selector ("2" for key A, "M" for key B), RS, the
// transformed challenge as upper-case hex, US, DC1, the lane's block as hex,
// DC2, then the client/server password right before the closing ETX.
//
// Stateless apart from CFrameCollector; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lanesim/LaneCrypto.h"

namespace lanesim {

// The host's lane port; tests pass an ephemeral port instead.
constexpr uint16_t kHostPort = 9000;

// The greeting's text before the key and the challenge, and the login reply's.
inline constexpr std::string_view kGreetingText = "CONNECTED to Vyr_IP! -- Password ?";
inline constexpr std::string_view kLoginVerifiedText = "Login Verified.";

// One frame from the host, its ETX removed.
struct CHostFrame {
  char flag = 0;           // '0' plain, '2' encrypted
  std::string body;        // the text after STX: a document, or its cipher text as hex
  bool Encrypted() const { return flag == '2'; }
};

// Reads FS, flag, "00", STX, body from a frame text without its ETX. False
// when the text does not start that way.
bool ParseHostFrame(const std::string& text, CHostFrame& frame);

// Collects the bytes of a connection, in whatever pieces they come, into
// frames that each end at an ETX. Threads: one owner.
class CFrameCollector {
 public:
  void Feed(std::string_view bytes);
  // The oldest complete frame, its ETX removed; false when none is complete.
  bool Next(std::string& frame);
  // Bytes received after the last ETX.
  size_t PendingBytes() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;  // where the oldest frame not yet taken begins
};

// The fields of a reply document's CmdResponse element.
struct CReplyDocument {
  std::string origin;      // ResponseOrigin
  std::string returnCode;  // VyrXReturnCode, six digits
  std::string status;      // CmdStatus
  std::string text;        // TextResponse
  std::string trace;       // UserTraceData
  int code = -1;           // returnCode as a number; -1 when it is not one
};

// The text between the first <name> and the </name> after it; false when
// either is missing.
bool ElementText(const std::string& document, std::string_view name, std::string& value);
// False when the text is not an RStream document with a CmdResponse element
// holding at least ResponseOrigin, VyrXReturnCode and CmdStatus.
bool ParseReplyDocument(const std::string& document, CReplyDocument& reply);

// The greeting's TextResponse: kGreetingText, DC1 + key hex + DC2, RS +
// challenge hex + US.
struct CGreeting {
  std::string publicKeyText;       // DC1, hex, DC2: what CLaneCrypto::LoadPublicKeyText reads
  std::vector<uint8_t> challenge;  // 16 bytes as the host sends them
};
bool ParseGreeting(const std::string& textResponse, CGreeting& greeting);

// What a lane puts into its login answer.
struct CLaneLoginAnswer {
  LoginKey key = LoginKey::kA;
  std::string answerHex;   // the challenge transformed under the key, upper-case hex
  bool withBlock = true;   // a lane too old for this host sends no DC1..DC2 block
  std::string blockHex;    // the lane's block, which the host transforms and returns
  std::string password;    // the client/server password, or ""
};
// The whole answer, ETX included.
std::string BuildLoginAnswer(const CLaneLoginAnswer& answer);
// The block hex between RS and US of "Login Verified." RS hex US; false when
// the text is not that.
bool ParseLoginVerified(const std::string& textResponse, std::string& blockHex);

// A request: header, FS, mode ('2' or 'M' encrypted), "00", STX, DC1, key blob
// hex, DC2, payload hex, ETX.
std::string BuildRequestMessage(const std::string& header, char mode, const std::string& keyBlobHex,
                                const std::string& payloadHex);
// An abort notice: header, FS, "A00", STX, ETX.
std::string BuildAbortNotice(const std::string& header);

// '|' turned into FS: how requests are written on a command line, in a file
// or in a test.
std::string WithFieldSeparators(std::string text);
// The text for a person to read: the protocol's control characters by name
// (<FS>, <STX>, <ETX>, <DC1>, <DC2>, <RS>, <US>), CR LF kept as a line break,
// any other control byte as <XX>.
std::string Readable(std::string_view text);

}  // namespace lanesim
