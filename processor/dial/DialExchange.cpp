#include "processor/dial/DialExchange.h"

#include "core/ProtocolConstants.h"
#include "dial/DialFrame.h"
#include "platform/Clock.h"

namespace {

using Clock = std::chrono::steady_clock;

bool HasEnq(std::string_view bytes) { return bytes.find(ControlChar::kENQ) != std::string_view::npos; }

}  // namespace

CDialExchange::CDialExchange(CSerialPort& port, CDialExchangeTimes times) : port_(port), times_(times) {}

SerialResult CDialExchange::AwaitEnq() {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(times_.enqWaitMs);
  for (;;) {
    const SerialResult ready = port_.WaitForInputOnCarrier(platform::MsUntil(deadline));
    if (ready != SerialResult::kOk) return ready;
    if (HasEnq(port_.Read())) return SerialResult::kOk;
    if (Clock::now() >= deadline) return SerialResult::kTimeout;
  }
}

bool CDialExchange::WaitForEnq() { return AwaitEnq() == SerialResult::kOk; }

bool CDialExchange::ResendAfterNak(std::string_view rest, const std::string& frame) {
  if (!HasEnq(rest) && !WaitForEnq()) return false;
  port_.Purge();
  port_.WriteBytes(frame, times_.frameTransmitMs);
  return true;
}

bool CDialExchange::Exchange(std::string_view processorRequest, std::string& reply,
                             const std::function<void()>& beforeSend) {
  const std::string frame = BuildRequestFrame(processorRequest);
  // The frame goes out whether the ENQ came or not; a dial-in that was not
  // ready answers NAK and ENQ, and gets it again. Only a call that is gone
  // before the ENQ gets nothing, nor does one the link stops meanwhile: the
  // request did not go out.
  const SerialResult enq = AwaitEnq();
  carriedNothing_ = enq == SerialResult::kCarrierLost;
  stoppedBeforeSending_ = !carriedNothing_ && (enq == SerialResult::kAborted ||
                                               port_.WaitAbort(0) == SerialResult::kAborted);
  if (carriedNothing_ || stoppedBeforeSending_) {
    lastError_ = carriedNothing_ ? kLostCarrierText : kShuttingDownText;
    return false;
  }
  if (beforeSend) beforeSend();
  port_.WriteBytes(frame, times_.frameTransmitMs);

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(times_.replyMs);
  CDialFrameReader reader;
  bool badReply = false;  // a reply came with a bad LRC and was NAK'd
  for (;;) {
    switch (port_.WaitForInputOnCarrier(platform::MsUntil(deadline))) {
      case SerialResult::kOk:
        break;
      case SerialResult::kAborted:
        lastError_ = kShuttingDownText;
        return false;
      case SerialResult::kTimeout:
        lastError_ = badReply ? kBadLrcText : kReplyTimeoutText;
        return false;
      default:  // the carrier fell, or the port with it
        lastError_ = kLostCarrierText;
        return false;
    }
    const std::string bytes = port_.Read();
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      switch (reader.Feed(c)) {
        case CDialFrameReader::Step::kCollecting:
          break;
        case CDialFrameReader::Step::kOutside:
          // An ENQ that came in the same read as the NAK counts too.
          if (c == ControlChar::kNAK && ResendAfterNak(std::string_view(bytes).substr(i + 1), frame)) {
            i = bytes.size();
          }
          break;
        case CDialFrameReader::Step::kFrame:
          port_.WriteBytes(std::string_view(&ControlChar::kACK, 1), times_.frameTransmitMs);
          reply = reader.Frame().substr(1);
          return true;
        case CDialFrameReader::Step::kBadLrc:
          if (port_.WaitAbort(times_.nakPauseMs) == SerialResult::kAborted) {
            lastError_ = kShuttingDownText;
            return false;
          }
          // What came after the bad frame goes with the purge.
          port_.Purge();
          port_.WriteBytes(std::string_view(&ControlChar::kNAK, 1), times_.frameTransmitMs);
          lastError_ = kBadLrcText;
          badReply = true;
          i = bytes.size();
          break;
      }
    }
    if (Clock::now() >= deadline) {
      lastError_ = badReply ? kBadLrcText : kReplyTimeoutText;
      return false;
    }
  }
}
