#include "parameters/ParameterStore.h"

#include "core/LogWriter.h"

CParameterStore TheParameterStore;

namespace {

constexpr const char* kOverflowText = "Param Settings would overflow";

}  // namespace

CParameterStore::CParameterStore() : CParameterStore(std::make_unique<CParamFile>()) {}

CParameterStore::CParameterStore(std::unique_ptr<CParamMedium> medium)
    : medium_(std::move(medium)) {}

CParameterStore::~CParameterStore() = default;

CParamSettings CParameterStore::GetParameters() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_;
}

bool CParameterStore::StoreParameters(const CParamSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!WriteLocked(settings)) return false;
  current_ = settings;
  return true;
}

bool CParameterStore::ResetParameters() {
  CParamSettings defaults;
  defaults.BuildDefaults();
  return StoreParameters(defaults);
}

bool CParameterStore::WriteParameters(const CParamSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  return WriteLocked(settings);
}

bool CParameterStore::ResetStoredParameters() { return ResetParameters(); }

bool CParameterStore::LoadParameters() {
  enum class Outcome { kLoaded, kReset, kResetNotWritten, kUnreadable };
  Outcome outcome = Outcome::kLoaded;
  CResultMessage failure;
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    CParamMediumError error;
    const CParamMedium::ReadOutcome read = medium_->Read(text, error);
    CParamSettings loaded;
    if (read == CParamMedium::ReadOutcome::kUnreadable) {
      // Something is stored that we cannot read: run on the defaults, leave
      // the stored text alone and let the configuration check ask for a
      // download.
      loaded.BuildDefaults();
      current_ = loaded;
      lastResult_ = CResultMessage(error.Code, error.Text);
      failure = lastResult_;
      outcome = Outcome::kUnreadable;
    } else if (read == CParamMedium::ReadOutcome::kMissing || !loaded.Load(text)) {
      // Nothing stored yet, or a text of another version: the defaults are in
      // force even when they cannot be written.
      loaded.BuildDefaults();
      current_ = loaded;
      if (WriteLocked(loaded)) {
        outcome = Outcome::kReset;
      } else {
        failure = lastResult_;
        outcome = Outcome::kResetNotWritten;
      }
    } else {
      current_ = loaded;
    }
  }
  // Log outside the lock. The texts name the file and the system's reason,
  // never a parameter value.
  if (outcome == Outcome::kUnreadable) {
    LogLine(GetLogWriter(), "Param Settings could not be read, using defaults: %s",
            failure.GetText().c_str());
    return false;
  }
  if (outcome == Outcome::kResetNotWritten) {
    LogLine(GetLogWriter(), "Param Settings defaults could not be stored: %s",
            failure.GetText().c_str());
  }
  return true;
}

CResultMessage CParameterStore::GetLastResult() const {
  std::lock_guard<std::mutex> guard(lock_);
  return lastResult_;
}

bool CParameterStore::WriteLocked(const CParamSettings& settings) {
  const std::string text = settings.Serialise();
  if (text.size() > kMaxStoredLength) {
    lastResult_ = CResultMessage(CResultMessage::kOverflow, kOverflowText);
    return false;
  }
  CParamMediumError error;
  if (!medium_->Write(text, error)) {
    lastResult_ = CResultMessage(error.Code, error.Text);
    return false;
  }
  return true;
}
