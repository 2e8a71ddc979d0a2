#pragma once
// CDialExchange: one request and its reply over a connected dial-up call, the
// framed dialogue with the processor's dial-in on the modem's serial port.
//
//   host                                 processor
//                                   <-   ENQ (ready)
//   STX request ETX LRC             ->
//                                   <-   ACK, or NAK + ENQ (send it again)
//                                   <-   STX reply ETX LRC
//   ACK (LRC good) / NAK (bad)      ->   (after a NAK the reply comes again)
//
// The request goes out once the dial-in has said ENQ, or after enqWaitMs
// without one. Its frame is sent again, byte for byte, each time the dial-in
// answers NAK and then ENQ; a NAK without an ENQ is let go. The reply must be
// in within replyMs of the first send (resends and NAKs do not restart the
// clock). A reply frame with a bad LRC is answered NAK after a short pause,
// and the exchange waits for it again.
//
// Exchange ends false, with LastError saying why:
//   "Dial Backup Server Shutting Down."    the abort event (the link's stop)
//   "Lost Carrier Waiting for Response."   the carrier fell
//   "Bad LRC on Response NAK'd."           replies came, none with a good LRC
//   kReplyTimeoutText                      no reply frame within replyMs
// The frame has gone out (or started to) in every one of these cases but two:
// the carrier fell while the exchange waited for the ENQ (the call was gone
// before the dial-in said anything: CarriedNothing), or the abort event came
// before the frame's first byte (StoppedBeforeSending). Nothing of the
// request is written then.
//
// Threads: the owner's (the dial worker), like the port it drives.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "processor/dial/SerialPort.h"

struct CDialExchangeTimes {
  uint32_t enqWaitMs = 3000;        // the wait for the dial-in's ENQ
  uint32_t frameTransmitMs = 5000;  // the transmit time-out of the request frame
  uint32_t replyMs = 35000;         // from the first send to a good reply
  uint32_t nakPauseMs = 50;         // before the NAK of a bad reply frame
};

class CDialExchange {
 public:
  static constexpr const char* kShuttingDownText = "Dial Backup Server Shutting Down.";
  static constexpr const char* kLostCarrierText = "Lost Carrier Waiting for Response.";
  static constexpr const char* kBadLrcText = "Bad LRC on Response NAK'd.";
  static constexpr const char* kReplyTimeoutText = "Timed Out Waiting for Response.";

  // `port` (open, with the call up) must outlive the exchange; its abort
  // event ends every wait.
  explicit CDialExchange(CSerialPort& port, CDialExchangeTimes times = {});

  // Sends `processorRequest` in a request frame (BuildRequestFrame) and reads
  // the reply. True with `reply` holding the reply frame's text and its ETX
  // (no STX, no LRC), once it has been acknowledged. `beforeSend`, when set,
  // runs once, right before the frame first goes out (never when nothing
  // goes out: the call gone, or the abort event set, before it).
  bool Exchange(std::string_view processorRequest, std::string& reply,
                const std::function<void()>& beforeSend = nullptr);

  // Reads until an ENQ comes, for up to enqWaitMs; every other byte read is
  // dropped. False on time-out, abort or carrier loss.
  bool WaitForEnq();

  const std::string& LastError() const { return lastError_; }
  // After a failed Exchange: true when the carrier fell before the dial-in's
  // ENQ, so nothing of the request went out (its frame was not written).
  bool CarriedNothing() const { return carriedNothing_; }
  // After a failed Exchange: true when the abort event came before the
  // frame's first byte, so nothing of the request went out.
  bool StoppedBeforeSending() const { return stoppedBeforeSending_; }

 private:
  using Clock = std::chrono::steady_clock;

  // After a NAK: the frame again when an ENQ follows (in `rest`, the bytes
  // read with the NAK, or within the ENQ wait). True when it was sent again,
  // and the rest is then dropped with everything else received.
  bool ResendAfterNak(std::string_view rest, const std::string& frame);
  // WaitForEnq with how it ended: kOk (an ENQ came), kTimeout, kAborted,
  // kCarrierLost or kFailed.
  SerialResult AwaitEnq();

  CSerialPort& port_;
  const CDialExchangeTimes times_;
  std::string lastError_;
  bool carriedNothing_ = false;
  bool stoppedBeforeSending_ = false;
};
