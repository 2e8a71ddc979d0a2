#pragma once
// Modem lines for a serial device that has none (a pseudo-terminal): the far
// end, a modem simulator or a test, raises and drops DSR, CTS, the carrier
// and ring here, and sees the DTR and RTS that the port sets. It also keeps
// the framing the port asks for, which a pseudo-terminal does not; with
// SetKeepsFraming(false) it behaves like a bare pseudo-terminal there.
//
// The lines can also live in a small file that two processes map
// (ShareThrough): a host in a process of its own then sees the carrier a
// simulator in another raises, and the simulator the DTR the host sets. The
// `lineChanged` event is set only for changes made in its own process; the
// far end looks at IsDtrRaised now and then instead.
//
// Threads: every method is thread-safe (the port, its watcher and the far end
// each call it from a thread of their own), and so is the shared file across
// processes. ShareThrough is called before the lines are used.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Event.h"
#include "platform/SerialDevice.h"

class CSimulatedSerialLines : public platform::ISerialLines {
 public:
  // `lineChanged` (may be null; it must outlive this object) is set whenever
  // the port raises or drops DTR or RTS. DSR and CTS start on, as on a modem
  // that is connected and powered; the carrier and ring start off.
  explicit CSimulatedSerialLines(platform::CEvent* lineChanged = nullptr) : lineChanged_(lineChanged) {}
  ~CSimulatedSerialLines() override;
  CSimulatedSerialLines(const CSimulatedSerialLines&) = delete;
  CSimulatedSerialLines& operator=(const CSimulatedSerialLines&) = delete;

  // From now on the lines are the ones in the file at `path`: `create` makes
  // the file (mode 0600, replacing one there) with the lines as they start
  // here; otherwise it opens the file another process made. 0, or the system
  // error number (EINVAL: the file is not one of these).
  uint32_t ShareThrough(const std::string& path, bool create);

  uint32_t ApplySettings(int fd, const termios& wanted, termios& taken) override;
  uint32_t GetModemLines(int fd, uint32_t& lines) override;
  uint32_t SetLine(int fd, platform::SerialLine line, bool raised) override;

  // The far end's side. `bits` are kModem* bits.
  void Raise(uint32_t bits) { state_->modemLines.fetch_or(bits); }
  void Drop(uint32_t bits) { state_->modemLines.fetch_and(~bits); }
  uint32_t ModemLines() const { return state_->modemLines.load(); }
  bool IsCarrierOn() const { return (ModemLines() & platform::kModemCarrierOn) != 0; }
  bool IsDtrRaised() const { return state_->dtr.load() != 0; }
  bool IsRtsRaised() const { return state_->rts.load() != 0; }
  void SetKeepsFraming(bool keeps) { state_->keepsFraming.store(keeps ? 1 : 0); }

 private:
  // The lines' state, the same whether held here or in a mapped file (whose
  // layout it is); lock-free, so it works between processes.
  struct CLineState {
    std::atomic<uint32_t> modemLines{platform::kModemDsrOn | platform::kModemCtsOn};
    std::atomic<uint32_t> dtr{0};
    std::atomic<uint32_t> rts{0};
    std::atomic<uint32_t> keepsFraming{1};
  };
  static_assert(std::atomic<uint32_t>::is_always_lock_free);

  platform::CEvent* const lineChanged_;
  CLineState own_;
  CLineState* state_ = &own_;  // own_, or the mapped file's
  void* mapped_ = nullptr;
};
