#pragma once
// Modem lines for a serial device that has none (a pseudo-terminal): the far
// end, a modem simulator or a test, raises and drops DSR, CTS, the carrier
// and ring here, and sees the DTR and RTS that the port sets. It also keeps
// the framing the port asks for, which a pseudo-terminal does not; with
// SetKeepsFraming(false) it behaves like a bare pseudo-terminal there.
//
// Threads: every method is thread-safe (the port, its watcher and the far end
// each call it from a thread of their own).

#include <atomic>
#include <cstdint>

#include "platform/Event.h"
#include "platform/SerialDevice.h"

namespace platform {

class CSimulatedSerialLines : public ISerialLines {
 public:
  // `lineChanged` (may be null; it must outlive this object) is set whenever
  // the port raises or drops DTR or RTS. DSR and CTS start on, as on a modem
  // that is connected and powered; the carrier and ring start off.
  explicit CSimulatedSerialLines(CEvent* lineChanged = nullptr) : lineChanged_(lineChanged) {}

  uint32_t ApplySettings(int fd, const termios& wanted, termios& taken) override;
  uint32_t GetModemLines(int fd, uint32_t& lines) override;
  uint32_t SetLine(int fd, SerialLine line, bool raised) override;

  // The far end's side. `bits` are kModem* bits.
  void Raise(uint32_t bits) { modemLines_.fetch_or(bits); }
  void Drop(uint32_t bits) { modemLines_.fetch_and(~bits); }
  uint32_t ModemLines() const { return modemLines_.load(); }
  bool IsCarrierOn() const { return (ModemLines() & kModemCarrierOn) != 0; }
  bool IsDtrRaised() const { return dtr_.load(); }
  bool IsRtsRaised() const { return rts_.load(); }
  void SetKeepsFraming(bool keeps) { keepsFraming_.store(keeps); }

 private:
  CEvent* const lineChanged_;
  std::atomic<uint32_t> modemLines_{kModemDsrOn | kModemCtsOn};
  std::atomic<bool> dtr_{false};
  std::atomic<bool> rts_{false};
  std::atomic<bool> keepsFraming_{true};
};

}  // namespace platform
