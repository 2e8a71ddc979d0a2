#pragma once
// CSetupParametersDialog ("Setup Quillon Parameters"): shows the merchant
// parameters 1 to 10 and 12 to 18, read only (every control that shows one
// reads as clearly as enabled text but takes no change, and OK stores
// nothing; the captions of the dial-up and time-out rows are greyed), and
// offers two actions: "Lane Setup"
// opens the lanes dialog, "Load New Parameters" downloads a new parameter set
// and stores it. There is no Cancel button: Esc and the close box end the
// dialog as Cancel.
//
// The view runs it modally and restarts the services afterwards when it
// ended with OK or when "Load New Parameters" was pressed (SetupNeedsRestart).
//
// The download: a please-wait dialog and the wait cursor for the whole
// operation; one downloader (made by the context's factory) serves every
// attempt; each attempt runs on a worker thread of its own while the
// user-interface thread pumps, and the downloader is disconnected only after
// that thread was joined. A success shows the new parameters at once and
// empties the lanes file; a failure asks whether to try again.
//
// Controls carry their old dialog ids as object names ("1001", "1012", ...).
//
// Threads: the user-interface thread only. Everything the context refers to
// must outlive the dialog.

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "app/LanesFileAccess.h"
#include "app/ParameterDownloader.h"

class CParameterStore;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace platform {
class CEvent;
}

struct CSetupContext {
  CParameterStore* parameters = nullptr;
  ILanesFile* lanesFile = nullptr;
  // Makes the downloader for one press of "Load New Parameters" (none: the
  // press downloads nothing).
  std::function<std::unique_ptr<IParameterDownloader>()> makeDownloader;
  // HostStopEvent: cleared for the download while the services are stopped,
  // so its reads are not ended at once, and set again afterwards.
  platform::CEvent* hostStopEvent = nullptr;
  // The display names of the processor gateway's first and second host.
  std::string firstHostName;
  std::string secondaryHostName;
};

// The please-wait text of each download attempt.
inline constexpr const char* kDownloadWaitText = "Attempting to Retrieve Parameters from Kelvo...";

// Whether the view restarts the services after the dialog.
inline bool SetupNeedsRestart(int dialogResult, bool loadPressed) {
  return dialogResult == QDialog::Accepted || loadPressed;
}

// The entry a parameter's value selects in a three-way list or radio group,
// by the value's leading decimal digits (0 when there are none): 1 selects
// the second entry (1), `thirdValue` the third (2), anything else the first.
int ChoiceIndexOf(const std::string& value, int thirdValue);

class CSetupParametersDialog : public QDialog {
 public:
  explicit CSetupParametersDialog(CSetupContext context, QWidget* parent = nullptr);
  ~CSetupParametersDialog() override;

  // Shows the current parameters in the controls.
  void LoadFromParameters();

  // "Load New Parameters": marks the load as pressed, then downloads (with
  // HostStopEvent cleared meanwhile when it was set).
  void OnLoadNewParameters();
  // "Lane Setup": the lanes dialog, modally; its result is ignored.
  void OnLaneSetup();

  // Set by "Load New Parameters", whatever the download's outcome; never
  // reset.
  bool LoadPressed() const { return loadPressed_; }

 private:
  void LoadNewParameters();

  CSetupContext context_;
  bool loadPressed_ = false;

  QLineEdit* bin_;
  QLineEdit* merchantId_;
  QCheckBox* noDuplicateCheck_;
  QComboBox* category_;
  QCheckBox* usePassword_;
  QLineEdit* password_;
  QCheckBox* trayWhenMinimized_;
  QCheckBox* noConnectOnStartup_;
  QCheckBox* verifyCertificate_;
  QLineEdit* comPort_;
  QSpinBox* comPortSpin_;
  QLineEdit* dialPrefix_;
  QLineEdit* phone_;
  QRadioButton* transport_[3];
  QLineEdit* connectTimeout_;
  QSpinBox* connectTimeoutSpin_;
  QComboBox* primaryHost_;
  QComboBox* secondaryHost_;
  QRadioButton* emvSupport_[3];
  QRadioButton* cvm_[3];
};
