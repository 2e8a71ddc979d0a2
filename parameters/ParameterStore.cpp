#include "parameters/ParameterStore.h"

#include "core/LogWriter.h"

CParameterStore TheParameterStore;

namespace {

constexpr const char* kOverflowText = "Param Settings would overflow";

CResultMessage ResultOf(const CParamMediumError& error) {
  return CResultMessage(error.Code, error.Text);
}

CParamSettings Defaults() {
  CParamSettings defaults;
  defaults.BuildDefaults();
  return defaults;
}

}  // namespace

CParameterStore::CParameterStore() : CParameterStore(std::make_unique<CParamFile>()) {}

CParameterStore::CParameterStore(std::unique_ptr<CParamMedium> medium)
    : medium_(std::move(medium)) {}

CParameterStore::~CParameterStore() = default;

CParamSettings CParameterStore::GetParameters() const {
  platform::CLock guard(lock_);
  return current_;
}

bool CParameterStore::StoreParameters(const CParamSettings& settings) {
  return Persist(settings, true);
}

bool CParameterStore::ResetParameters() { return StoreParameters(Defaults()); }

bool CParameterStore::WriteParameters(const CParamSettings& settings) {
  return Persist(settings, false);
}

bool CParameterStore::ResetStoredParameters() { return ResetParameters(); }

bool CParameterStore::LoadParameters(CLogWriter* log) {
  enum class Outcome { kLoaded, kReset, kUnreadable, kNotKept };
  Outcome outcome = Outcome::kLoaded;
  std::string keptAs;           // where a text of another version or a damaged one went, if anywhere
  bool defaultsStored = true;   // false when the reset could not write them
  CResultMessage failure;
  CStoredTextDamage damage;     // what was wrong with a text of the current version
  CParamMediumError keepError;  // why a damaged text could not be kept aside

  BeginWrite();
  std::string text;
  CParamMediumError error;
  const CParamMedium::ReadOutcome read = medium_->Read(text, error);
  CParamSettings loaded;
  if (read == CParamMedium::ReadOutcome::kUnreadable) {
    // Something is stored that we cannot read: run on the defaults, leave the
    // stored text alone and let the configuration check ask for a download.
    loaded.BuildDefaults();
    failure = ResultOf(error);
    outcome = Outcome::kUnreadable;
  } else if (read == CParamMedium::ReadOutcome::kMissing || !loaded.Load(text, damage)) {
    // Nothing stored yet, or a text of another version: the defaults are in
    // force even when they cannot be written. A text of another version is
    // first kept aside, so that no configuration is lost without a trace.
    loaded.BuildDefaults();
    outcome = Outcome::kReset;
    if (!text.empty() && !medium_->KeepAside(text, keptAs, error)) {
      failure = ResultOf(error);
      keptAs.clear();
      outcome = Outcome::kNotKept;
    } else {
      defaultsStored = WriteTurnHeld(loaded.Serialise(), failure);
    }
  } else if (damage.Any() && !medium_->KeepAside(text, keptAs, keepError)) {
    // Loaded all the same: a damaged text stays where it is, as it stands,
    // until the next write; a copy beside it keeps it for whoever looks.
    keptAs.clear();
  }
  const bool failed = outcome == Outcome::kUnreadable || outcome == Outcome::kNotKept ||
                      !defaultsStored;
  EndWrite(&loaded, failed ? &failure : nullptr, &damage);

  // Log after the lock and the turn are given back. The texts name the file
  // and the system's reason, never a parameter value.
  if (outcome == Outcome::kUnreadable) {
    LogOperatorLine(log, "Param Settings could not be read, using defaults: %s", failure.GetText().c_str());
    return false;
  }
  if (outcome == Outcome::kNotKept) {
    LogOperatorLine(log, "Param Settings of another version could not be kept, using defaults: %s",
                    failure.GetText().c_str());
    return true;
  }
  if (damage.Any()) {
    const std::string found = damage.Describe();
    if (!keptAs.empty()) {
      LogOperatorLine(log, "Param Settings damaged (%s), kept as %s; missing and unreadable ones take their defaults",
                      found.c_str(), keptAs.c_str());
    } else {
      LogOperatorLine(
          log, "Param Settings damaged (%s) and could not be kept: %s; missing and unreadable ones take their defaults",
          found.c_str(), keepError.Text.c_str());
    }
  } else if (!keptAs.empty()) {
    LogOperatorLine(log, "Param Settings of another version kept as %s, using defaults", keptAs.c_str());
  }
  if (!defaultsStored) {
    LogOperatorLine(log, "Param Settings defaults could not be stored: %s", failure.GetText().c_str());
  }
  return true;
}

CResultMessage CParameterStore::GetLastResult() const {
  platform::CLock guard(lock_);
  return lastResult_;
}

CStoredTextDamage CParameterStore::GetLoadDamage() const {
  platform::CLock guard(lock_);
  return loadDamage_;
}

bool CParameterStore::Persist(const CParamSettings& settings, bool install) {
  std::string text;
  CResultMessage failure;
  if (!StoredTextOf(settings, text, failure)) {
    RecordFailure(failure);
    return false;
  }
  BeginWrite();
  const bool written = WriteTurnHeld(text, failure);
  EndWrite(written && install ? &settings : nullptr, written ? nullptr : &failure);
  return written;
}

void CParameterStore::BeginWrite() {
  platform::CLock guard(lock_);
  while (writing_) turnEnded_.Wait(lock_);
  writing_ = true;
}

void CParameterStore::EndWrite(const CParamSettings* install, const CResultMessage* failure,
                               const CStoredTextDamage* damage) {
  {
    platform::CLock guard(lock_);
    if (install != nullptr) {
      current_ = *install;
      loadDamage_ = damage != nullptr ? *damage : CStoredTextDamage();
    }
    if (failure != nullptr) lastResult_ = *failure;
    writing_ = false;
  }
  turnEnded_.NotifyOne();
}

void CParameterStore::RecordFailure(const CResultMessage& failure) {
  platform::CLock guard(lock_);
  lastResult_ = failure;
}

bool CParameterStore::StoredTextOf(const CParamSettings& settings, std::string& text,
                                   CResultMessage& failure) {
  text = settings.Serialise();
  if (text.size() <= kMaxStoredLength) return true;
  failure = CResultMessage(CResultMessage::kOverflow, kOverflowText);
  return false;
}

bool CParameterStore::WriteTurnHeld(const std::string& text, CResultMessage& failure) {
  CParamMediumError error;
  if (medium_->Write(text, error)) return true;
  failure = ResultOf(error);
  return false;
}
