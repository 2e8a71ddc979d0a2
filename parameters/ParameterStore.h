#pragma once
// The merchant configuration in force, and its persistence.
//
// TheParameterStore is the one process-wide store. Every subsystem reads
// parameters through GetParameters, which returns a snapshot:
//
//   CParamSet params = TheParameterStore.GetParameters().GetParamSet();
//   std::string category = params.ValueOf(paramnumbers::kMerchantCategory);
//
// A snapshot is a copy in meaning (a later store never changes it, and
// changing it never changes the store) but shares the entries of the settings
// in force, so taking one costs a reference count, not a copy of 25 entries.
//
// The store persists the configuration's stored text through a medium (by
// default the file "MerchantParams.dat" in the working directory), loads it at
// start-up and falls back to the defaults when nothing usable is stored.
//
// Threads: every method is thread-safe. The store's one lock guards the
// settings in force, the last result and the writer's turn, and is held only
// to copy them in or out: never while the medium reads or writes, never while
// logging. Writing is a turn that one thread at a time holds (taken and given
// back under the lock, waited for on a condition): the thread that holds it
// uses the medium, then installs its settings and gives the turn back in one
// hold of the lock. So readers never wait for a disk; they see the old
// settings until the new ones are persisted, and then the new ones; and the
// settings in force are always those the medium holds after the last
// successful write, however many threads store at once.

#include <memory>
#include <string>
#include <utility>

#include "parameters/ParamFile.h"
#include "parameters/ParamSettings.h"
#include "platform/Mutex.h"

class CLogWriter;

// Code and text of a failure; {0, ""} when there was none.
class CResultMessage {
 public:
  static constexpr int kOverflow = 10002;  // stored text longer than kMaxStoredLength

  CResultMessage() = default;
  CResultMessage(int code, std::string text) : code_(code), text_(std::move(text)) {}
  virtual ~CResultMessage() = default;
  CResultMessage(const CResultMessage&) = default;
  CResultMessage& operator=(const CResultMessage&) = default;

  int GetCode() const { return code_; }
  std::string GetText() const { return text_; }

 private:
  int code_ = 0;
  std::string text_;
};

class CParameterStore {
 public:
  static constexpr size_t kMaxStoredLength = 500;

  // Persists in CParamFile's default file in the working directory.
  CParameterStore();
  // Persists through the given medium (tests inject failures with it).
  explicit CParameterStore(std::unique_ptr<CParamMedium> medium);
  virtual ~CParameterStore();
  CParameterStore(const CParameterStore&) = delete;
  CParameterStore& operator=(const CParameterStore&) = delete;

  // A snapshot of the settings in force. Before LoadParameters: no
  // parameters, version "3". Never waits for a write under way.
  CParamSettings GetParameters() const EXCLUDES(lock_);

  // Persists the new settings, then makes them current. False when they could
  // not be persisted: the settings in force and the persisted text are then
  // unchanged, and GetLastResult says why. The settings must hold all 25
  // parameters (the stored text has no gaps). Waits while another thread
  // writes.
  bool StoreParameters(const CParamSettings& settings);

  // Persists the defaults and makes them current; false as StoreParameters.
  bool ResetParameters();

  // Start-up: reads the persisted text and loads it; what it finds wrong
  // goes to `log` (null: nowhere).
  //  - a text of version "3": loaded (a value its type refuses takes the
  //    default); true. A damaged one (CStoredTextDamage: fields missing,
  //    refused, cut short or too many) loads the same, stays in place as it
  //    is, and is first copied aside by the medium ("MerchantParams.dat.bak"
  //    for the file), with one line saying what was wrong and where the
  //    copy is (or why it could not be made);
  //  - nothing persisted, or an empty text: the defaults are made current and
  //    persisted (when persisting fails, one line goes to the log and the
  //    defaults are still current); true;
  //  - a text of another version: it is first kept aside by the medium
  //    ("MerchantParams.dat.bak" for the file) and one line says so, then as
  //    nothing persisted; when it cannot be kept aside, the defaults are made
  //    current but NOT persisted, the text is left where it is, one line goes
  //    to the log and GetLastResult says why; true;
  //  - something persisted that cannot be read: the defaults are made current
  //    but NOT persisted, the unreadable text is left alone, one line goes to
  //    the log, GetLastResult says why; false.
  bool LoadParameters(CLogWriter* log);

  // Persists the stored text of the settings without making them current:
  // false with LastResult {10002, "Param Settings would overflow"} when it is
  // longer than 500 characters (nothing is written), false with the medium's
  // report when the medium fails (the previous text stays).
  bool WriteParameters(const CParamSettings& settings);

  // Replaces the persisted text with the defaults and, when that worked, makes
  // them current. The old text is replaced in one step, never erased first, so
  // a failed write leaves it in place.
  bool ResetStoredParameters();

  // The last failure of a write or of the medium.
  CResultMessage GetLastResult() const;

  // What LoadParameters found wrong in the stored text of the settings in
  // force; nothing before a load, after a load of a sound text or of none,
  // and once other settings were stored.
  CStoredTextDamage GetLoadDamage() const EXCLUDES(lock_);

 private:
  // Writes the settings' stored text in the writer's turn and, when that
  // worked and `install` is set, makes them current.
  bool Persist(const CParamSettings& settings, bool install) EXCLUDES(lock_);
  // Waits for and takes the writer's turn: until EndWrite, only this thread
  // uses medium_.
  void BeginWrite() EXCLUDES(lock_);
  // Gives the turn back; in the same hold of the lock, installs `install` as
  // the settings in force (when given) with the damage its load found
  // (`damage`, none when null), and records `failure` (when given).
  void EndWrite(const CParamSettings* install, const CResultMessage* failure,
                const CStoredTextDamage* damage = nullptr) EXCLUDES(lock_);
  // Records a failure found before the writer's turn was needed.
  void RecordFailure(const CResultMessage& failure) EXCLUDES(lock_);
  // The stored text of the settings, or false with the overflow result.
  static bool StoredTextOf(const CParamSettings& settings, std::string& text,
                           CResultMessage& failure);
  // REQUIRES: the writer's turn. False with `failure` set when the medium
  // refuses the text.
  bool WriteTurnHeld(const std::string& text, CResultMessage& failure);

  mutable platform::CMutex lock_;
  platform::CCondition turnEnded_;             // signalled when writing_ goes false
  bool writing_ GUARDED_BY(lock_) = false;     // a thread holds the writer's turn
  CResultMessage lastResult_ GUARDED_BY(lock_);
  CParamSettings current_ GUARDED_BY(lock_);
  CStoredTextDamage loadDamage_ GUARDED_BY(lock_);  // what the load of current_ found wrong
  std::unique_ptr<CParamMedium> medium_;       // used only by the writer's turn
};

// The process-wide store.
extern CParameterStore TheParameterStore;
