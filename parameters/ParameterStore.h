#pragma once
// The merchant configuration in force, and its persistence.
//
// TheParameterStore is the one process-wide store. Every subsystem reads
// parameters through GetParameters, which returns a private copy:
//
//   CParamSet params = TheParameterStore.GetParameters().GetParamSet();
//   std::string category = params.ValueOf(paramnumbers::kMerchantCategory);
//
// The store persists the configuration's stored text through a medium (by
// default the file "MerchantParams.dat" in the working directory), loads it at
// start-up and falls back to the defaults when nothing usable is stored.
//
// Threads: every method is thread-safe. Each holds the store's one lock for
// its whole run, the medium's read or write included, so a reader sees either
// the old or the new settings and never settings that failed to persist. The
// lock is never held while logging or taking another lock. LoadParameters and
// ResetStoredParameters belong to start-up, before the services run.

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "parameters/ParamFile.h"
#include "parameters/ParamSettings.h"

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

  // A copy of the settings in force. Before LoadParameters: no parameters,
  // version "3".
  CParamSettings GetParameters() const;

  // Persists the new settings, then makes them current. False when they could
  // not be persisted: the settings in force and the persisted text are then
  // unchanged, and GetLastResult says why. The settings must hold all 25
  // parameters (the stored text has no gaps).
  bool StoreParameters(const CParamSettings& settings);

  // Persists the defaults and makes them current; false as StoreParameters.
  bool ResetParameters();

  // Start-up: reads the persisted text and loads it.
  //  - a text of version "3": loaded (a value its type refuses takes the
  //    default); true;
  //  - nothing persisted, or another version: the defaults are made current and
  //    persisted (when persisting fails, one line goes to the log and the
  //    defaults are still current); true;
  //  - something persisted that cannot be read: the defaults are made current
  //    but NOT persisted, the unreadable text is left alone, one line goes to
  //    the log, GetLastResult says why; false.
  bool LoadParameters();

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

 private:
  // REQUIRES: lock_ held.
  bool WriteLocked(const CParamSettings& settings);

  mutable std::mutex lock_;
  std::unique_ptr<CParamMedium> medium_;  // guarded by lock_ (calls under lock or at start-up)
  CResultMessage lastResult_;             // guarded by lock_
  CParamSettings current_;                // guarded by lock_
};

// The process-wide store.
extern CParameterStore TheParameterStore;
