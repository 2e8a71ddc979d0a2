#pragma once
// What the lane session and listener tests share: a log writer that keeps
// the lines it is given, a clock the test moves on, the program objects a
// listener needs (in a fresh working folder), and a lane that speaks the
// protocol over 127.0.0.1 byte by byte as a test writes it, with the lane
// simulator's crypto (tools/lanesim), which shares no code with the host's.
// Test-only, header-only.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/CryptoService.h"
#include "core/LogWriter.h"
#include "lanes/LaneListener.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/RequestWakeups.h"
#include "lanes/records/ReversalLedger.h"
#include "lanes/SessionCrypto.h"
#include "lanesim/LaneCrypto.h"
#include "parameters/ParameterStore.h"
#include "platform/BoundConnect.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "support/FaultyFileSystem.h"
#include "support/LogCapture.h"
#include "support/QueueWatch.h"
#include "support/RequestCryptoSupport.h"
#include "support/RequestTestSupport.h"
#include "support/SettableClock.h"
#include "support/TempDir.h"
#include "support/VisibleBytes.h"

namespace lanetest {

using testsupport::Visible;

// steady_clock plus an offset the test sets; once Race() is called, every
// look at the clock also moves it on by a step, so that waits measured on it
// run out after a few passes without real time passing.
class CTestClock {
 public:
  CLaneSessionSettings::Clock::time_point Now() {
    const int64_t step = stepMs_.load();
    const int64_t offset = step ? offsetMs_.fetch_add(step) + step : offsetMs_.load();
    return CLaneSessionSettings::Clock::now() + std::chrono::milliseconds(offset);
  }
  void Advance(std::chrono::milliseconds by) { offsetMs_ += by.count(); }
  void Race(std::chrono::milliseconds step) { stepMs_ = step.count(); }

 private:
  std::atomic<int64_t> offsetMs_{0};
  std::atomic<int64_t> stepMs_{0};
};

// A crypto seam over the real service whose random generator can be made to fail.
class CFaultyCrypto : public CSessionCryptoService {
 public:
  CFaultyCrypto() : CSessionCryptoService(TheCryptoService) {}
  bool GenRandom(uint32_t length, uint8_t* buffer) override {
    return !randomFails && CSessionCryptoService::GenRandom(length, buffer);
  }
  std::atomic<bool> randomFails{false};
};

// The program objects of a lane listener, in a working folder of their own
// (merchant parameters, the reversal ledger, its data key in "keys"). The
// ledger writes through `files`, where a test injects faults. The in-flight
// queue wakes its sessions unless `wired` is false; a test waits on its
// changes through `watch`.
class CLaneWorld {
 public:
  explicit CLaneWorld(bool wired = true, CLogWriterOptions logOptions = {})
      : log(logClock, testsupport::CLogCapture::Scan::kBeforeMasking, std::move(logOptions)),
        watch(wired ? wakeups.Observer() : RequestQueueObserver()),
        inFlight(watch.Observer()),
        ledger(folder.Path(), KeyFolder(), &log, files) {
    ledger.Load();
    EXPECT_TRUE(requesttest::StartCryptoServiceOnce());
    // Acquirer 123456, merchant 123456789012, retail, one merchant id.
    requesttest::StoreParameters({{1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {17, "0"}, {20, "N"}});
  }
  CLaneServices Services() {
    return CLaneServices{inFlight, wakeups, ledger, TheParameterStore, crypto, &log};
  }
  std::string KeyFolder() const { return folder.Path() + "/keys"; }
  // Session settings with short waits, on the test clock.
  CLaneSessionSettings Settings() {
    CLaneSessionSettings settings;
    settings.receiveWaitMs = 20;
    settings.pendingPassMs = 10;
    settings.now = [this] { return clock.Now(); };
    return settings;
  }
  static lanes::CSocketServerSettings ServerSettings() {
    lanes::CSocketServerSettings settings;
    settings.listenAddress = platform::kLoopbackAddress;
    settings.closeDrainMs = 50;
    return settings;
  }

  testsupport::TempDir folder{true};
  testsupport::CSettableClock logClock;  // the log's: its stamps and its budget of repeated lines
  testsupport::CLogCapture log;
  CTestClock clock;
  CFaultyCrypto crypto;
  CRequestWakeups wakeups;
  testsupport::CQueueWatch watch;
  CRequestQueue inFlight;
  testsupport::CFaultyFileSystem files;
  CReversalLedger ledger;
};

// A frame as the lane sees it: plain or encrypted, and its body (the
// decrypted document for an encrypted one).
struct CLaneFrame {
  bool received = false;
  bool encrypted = false;
  std::string raw;   // FS ... ETX as received
  std::string body;  // between STX and ETX, decrypted when encrypted
};

// One lane: connects, logs in, sends requests and reads frames.
class CTestLane {
 public:
  static constexpr uint32_t kReadTimeoutMs = 10000;

  // From 127.0.0.1, or from another loopback address, as a machine of its own.
  bool Connect(int port, uint32_t from = platform::kLoopbackAddress) {
    int error = 0;
    return platform::ConnectFrom({from, 0}, {platform::kLoopbackAddress, static_cast<uint16_t>(port)}, kReadTimeoutMs,
                                 nullptr, socket_, error) == platform::ConnectResult::kConnected;
  }

  bool Send(const std::string& bytes) { return socket_.SendAll(bytes.data(), bytes.size()) == static_cast<int>(bytes.size()); }

  // The next frame (up to and including its ETX); received false when the
  // host closed the connection (or nothing came within the bound).
  CLaneFrame ReadFrame() {
    CLaneFrame frame;
    for (;;) {
      const size_t etx = pending_.find('\x03');
      if (etx != std::string::npos) {
        frame.raw = pending_.substr(0, etx + 1);
        pending_.erase(0, etx + 1);
        break;
      }
      if (socket_.WaitReadable(kReadTimeoutMs) != platform::FdWait::kReady) return frame;
      char buffer[4096];
      const int n = socket_.Receive(buffer, sizeof buffer);
      if (n <= 0) return frame;
      pending_.append(buffer, static_cast<size_t>(n));
    }
    frame.received = true;
    const size_t stx = frame.raw.find('\x02');
    frame.encrypted = frame.raw.size() > 1 && frame.raw[1] == '2';
    frame.body = stx == std::string::npos ? "" : frame.raw.substr(stx + 1, frame.raw.size() - stx - 2);
    if (frame.encrypted) {
      std::string plain;
      EXPECT_TRUE(messages_.DecryptHex(frame.body, plain));
      frame.body = plain;
    }
    return frame;
  }

  // True when the host closed the connection and nothing more came.
  bool Closed() {
    if (!pending_.empty()) return false;
    if (socket_.WaitReadable(kReadTimeoutMs) != platform::FdWait::kReady) return false;
    char byte;
    return socket_.Receive(&byte, 1) <= 0;
  }

  // Reads the greeting and answers it: the challenge under the first key (or
  // the second with `secondKey`), a DC1..DC2 block unless `withoutBlock`, and
  // `password` last. The greeting is kept in Greeting().
  bool AnswerGreeting(bool secondKey = false, const std::string& password = "", bool withoutBlock = false,
                      bool wrongAnswer = false) {
    if (!ReadGreeting()) return false;
    const std::string answer = LoginAnswer(secondKey, password, withoutBlock, wrongAnswer);
    return !answer.empty() && Send(answer);
  }

  // The answer AnswerGreeting sends to the greeting read last; "" when that
  // greeting holds no challenge.
  std::string LoginAnswer(bool secondKey = false, const std::string& password = "", bool withoutBlock = false,
                          bool wrongAnswer = false) const {
    const size_t rs = greeting_.body.find('\x1E');
    const size_t us = greeting_.body.find('\x1F', rs);
    if (rs == std::string::npos || us == std::string::npos || us - rs - 1 != 32) return "";
    std::vector<uint8_t> challenge;
    if (!lanesim::CLaneCrypto::FromHex(greeting_.body.substr(rs + 1, 32), challenge) ||
        !lanesim::CLaneCrypto::LoginTransform(Key(secondKey), challenge)) {
      return "";
    }
    if (wrongAnswer) challenge[0] ^= 1;
    std::string answer = "LANE";
    if (secondKey) answer += "\x1CM";
    answer += '\x1E' + lanesim::CLaneCrypto::ToHex(challenge) + '\x1F';
    if (!withoutBlock) answer += '\x11' + std::string(kBlockHex) + '\x12';
    return answer + password + '\x03';
  }

  // Reads the greeting (kept in Greeting()) without answering it.
  bool ReadGreeting() {
    greeting_ = ReadFrame();
    return greeting_.received;
  }

  // The block the lane sends, and what the host returns for it under the key.
  static constexpr const char* kBlockHex = "00112233445566778899";
  static std::string ReturnedBlock(bool secondKey = false) {
    std::vector<uint8_t> block;
    lanesim::CLaneCrypto::FromHex(kBlockHex, block);
    lanesim::CLaneCrypto::LoginTransform(Key(secondKey), block);
    return lanesim::CLaneCrypto::ToHex(block);
  }

  // Connect, answer the greeting and read the "Login Verified." reply.
  bool LogIn(int port, uint32_t from = platform::kLoopbackAddress) {
    if (!Connect(port, from) || !AnswerGreeting()) return false;
    const CLaneFrame verified = ReadFrame();
    return verified.received && verified.body.find("<VyrXReturnCode>002000<") != std::string::npos;
  }

  // An encrypted request envelope around the plain request (fields written
  // with '|' for FS), with `header` as its trace header.
  std::string Request(const std::string& fields, const std::string& header = "T1", char mode = '2') const {
    return messages_.Message(requesttest::WithFS(fields), mode, header) + '\x03';
  }

  const CLaneFrame& Greeting() const { return greeting_; }
  static lanesim::LoginKey Key(bool secondKey) { return secondKey ? lanesim::LoginKey::kB : lanesim::LoginKey::kA; }
  void Close() { socket_.Close(); }
  platform::CSocket& Socket() { return socket_; }

 private:
  platform::CSocket socket_;
  std::string pending_;
  CLaneFrame greeting_;
  requesttest::TestLane messages_;
};

// Requests in fields, with '|' for FS.
inline std::string CreditSale(const std::string& invoice = "1001") {
  return "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=Credit|TranCode=Sale|InvoiceNo=" + invoice +
         "|RefNo=17|OperatorID=OP7|Memo=Table 4|Purchase=12.34|AcctNo=4111111111111111|ExpDate=1225|CVVData=123";
}
inline const std::string kServerVersion = "TStream=Admin|MerchantID=1|ClientID=C1|TranCode=ServerVersion";
inline const std::string kGetParams = "TStream=Admin|MerchantID=1|ClientID=C1|TranCode=GetQuillonParms";
inline const std::string kOfflineDecline =
    "TStream=Transaction|MerchantID=1|ClientID=C1|TranType=EMVCredit|EMVEntrySource=ChipRead|"
    "TranCode=EMVOfflineDeclinedSale|InvoiceNo=1|RefNo=1|AcctNo=7111111111111112|ExpDate=1225|Purchase=1.00|"
    "EMVAppID=A0000000031010";

// The value of <name> in a document ("" when absent).
inline std::string Element(const std::string& document, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = document.find(open);
  if (start == std::string::npos) return "";
  const size_t end = document.find("</" + name + ">", start);
  return document.substr(start + open.size(), end - start - open.size());
}

}  // namespace lanetest
