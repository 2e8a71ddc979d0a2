#include "services/HostServiceSet.h"

#include <chrono>
#include <utility>

#include "core/LogWriter.h"
#include "core/TextRoutines.h"
#include "parameters/ParamSettings.h"
#include "processor/TransportMethod.h"

namespace {

// The services of the dial link and of the request workers, as the program
// objects hold them.
CDialBackupServices DialBackupServicesOf(CProgramObjects& objects) {
  return CDialBackupServices{objects.InFlightRequests(), objects.ReversalLedger(),  objects.ParameterStore(),
                             objects.HostStopEvent(),    objects.DialLineUpEvent(), objects.Log()};
}

CRequestWorkerServices WorkerServicesOf(CProgramObjects& objects, const IDialBackup* dialBackup,
                                        ITrafficView& trafficView, IMessageBox& messageBox,
                                        CRequestWorkerSettings settings) {
  return CRequestWorkerServices{objects.InFlightRequests(), objects.ReversalLedger(),   objects.SspiProvider(),
                                objects.HostSelector(),     objects.ParameterStore(),   objects.HostStopEvent(),
                                objects.DialLineUpEvent(),  dialBackup,                 objects.Log(),
                                trafficView,                messageBox,                 std::move(settings)};
}

// The progress of the destructor's stop: no one is told.
class CUnreported : public IServiceProgress {
 public:
  void Step(std::string_view) override {}
  bool RetryHostInterface(const std::string&) override { return false; }
  void StartFailed(ServiceStep, const std::string&, int) override {}
  void AcceptThreadOverran() override {}
};

}  // namespace

int CHostServiceSet::CNoView::ShowMessageBox(const std::string& text, unsigned style, unsigned helpId) {
  return ::ShowMessageBox(text, style, helpId);
}

CHostServiceSet::CHostServiceSet(CProgramObjects& objects, CHostServiceSetOptions options)
    : objects_(objects),
      options_(std::move(options)),
      trafficView_(options_.trafficView != nullptr ? *options_.trafficView : static_cast<ITrafficView&>(noView_)),
      messageBox_(options_.messageBox != nullptr ? *options_.messageBox : static_cast<IMessageBox&>(noView_)),
      sessionCrypto_(objects_.CryptoService()),
      reverseWorker_(std::make_unique<CReverseWorker>(objects_.InFlightRequests(), objects_.ReversalLedger(),
                                                      objects_.Log(), messageBox_, options_.reversalPassMs)),
      dialBackup_(std::make_unique<CDialBackupLink>(
          DialBackupServicesOf(objects_),
          CDialBackupSettings{options_.workingFolder, options_.serialLines, options_.dial})),
      hostInterface_(std::make_unique<CHostInterface>(
          WorkerServicesOf(objects_, dialBackup_.get(), trafficView_, messageBox_, options_.worker),
          &objects_.InFlightWakeups(),
          options_.hostInterface)) {}

CHostServiceSet::~CHostServiceSet() {
  // What still runs stops as Stop stops it (the window closed without its
  // stop): a sale held at the gateway is cut and its lane told, the
  // reversals are judged and the ledger flushed before the lanes go.
  CUnreported unreported;
  Stop(unreported);
  // Every request worker and the dial and reversal threads end before
  // anything they use goes.
  hostInterface_.reset();
  dialBackup_.reset();
  reverseWorker_.reset();
}

bool CHostServiceSet::Start(IServiceProgress& progress) {
  // A reversal ledger its start could not use is never written over: nothing
  // starts that would write to it or send what it would have to hold.
  if (!objects_.ReversalLedger().Usable()) {
    progress.StartFailed(ServiceStep::kReversalWorker, objects_.ReversalLedger().RefusalText(), 0);
    return false;
  }
  // A reversal the last run left in flight is judged while its record is
  // still there, so clearing the queue drops no reversal owed; then every
  // transaction whose record goes with the queue is judged as at a start.
  reverseWorker_->SettleLeftReversals();
  objects_.InFlightRequests().RemoveAll();
  objects_.ReversalLedger().RecoverOpen();
  const CParamSet params = objects_.ParameterStore().GetParameters().GetParamSet();
  objects_.HostSelector().Reset(params.ValueOf(paramnumbers::kUseSecondaryHostFirst) != "Y");
  // A documented setting, said at each start: the gateway connections check
  // no certificate unless parameter 9 is "Y".
  if (params.ValueOf(paramnumbers::kVerifySslCertificate) != "Y") {
    LogOperatorLine(objects_.Log(), "%s", kNoCertificateCheckText);
  }

  if (StartCancelled(progress)) return false;
  progress.Step("Starting the Server Transaction Reversal Thread ...");
  if (!reverseWorker_->Start()) {
    progress.StartFailed(ServiceStep::kReversalWorker, kReversalWorkerFailedText, 0);
    return false;
  }

  if (StartCancelled(progress)) return false;
  progress.Step("Attempting to Connect to GlobalAdvantage (GPS) ...");
  while (!hostInterface_->Start(&startCancel_)) {
    if (StartCancelled(progress)) return false;
    const std::string error = hostInterface_->LastError();
    const bool retry = progress.RetryHostInterface(error);
    if (StartCancelled(progress)) return false;
    if (!retry) {
      progress.StartFailed(ServiceStep::kHostInterface, error, 0);
      return false;
    }
  }

  if (StartCancelled(progress)) return false;
  if (TransportMethodOf(params) != TransportMethod::kIpOnly) {
    progress.Step("Starting Dial Backup Support...");
    if (!dialBackup_->Start(LeadingDecimal<int>(params.ValueOf(paramnumbers::kModemComPort)))) {
      progress.StartFailed(ServiceStep::kDialBackup, dialBackup_->LastError(), 0);
      return false;
    }
  }

  if (StartCancelled(progress)) return false;
  progress.Step("Initializing Client TCP/IP Interface....");
  return StartListener(progress);
}

bool CHostServiceSet::StartCancelled(IServiceProgress& progress) {
  if (!startCancel_.IsSet()) return false;
  progress.StartFailed(ServiceStep::kStartCancelled, kStartCancelledText, 0);
  return true;
}

bool CHostServiceSet::StartListener(IServiceProgress& progress) {
  if (!listener_) {
    CLaneServices lanes{objects_.InFlightRequests(), objects_.InFlightWakeups(), objects_.ReversalLedger(),
                        objects_.ParameterStore(),   sessionCrypto_,             objects_.Log()};
    listener_ = std::make_unique<CLaneListener>(lanes, options_.session, options_.laneServer);
  }
  listener_->SetMaxConnections(CLaneListener::kMaxLanes);
  const int rc = listener_->Start(options_.lanePort);
  lastListenError_ = listener_->LastListenError();
  if (rc != 0) {
    listener_.reset();
    progress.StartFailed(ServiceStep::kLaneListener, kListenerFailedText, rc);
    return false;
  }
  LogOperatorLine(objects_.Log(), "TCP/IP Server initialized successfully.");
  return true;
}

void CHostServiceSet::Stop(IServiceProgress& progress) {
  startCancel_.Reset();
  progress.Step("Stopping New Client Connections ...");
  const bool acceptOverran = listener_ && listener_->StopAcceptThread() == 1;
  if (acceptOverran) progress.AcceptThreadOverran();
  progress.Step("Shutting down the Server Transaction Reversal Thread ...");
  reverseWorker_->Stop();
  progress.Step("Shutting down GLOBALADVANTAGE Interface ...");
  hostInterface_->Stop();
  progress.Step("Shutting down Dial Backup...");
  dialBackup_->Stop();
  // The reversals answered since the worker stopped are no longer owed; and
  // whatever a failed write left only in memory reaches the ledger's file.
  reverseWorker_->Settle();
  objects_.ReversalLedger().Flush();
  progress.Step("Shutting down Clients...");
  if (listener_) {
    DrainLanes(acceptOverran);
    // Its destruction waits for the accept thread and joins every
    // connection thread, each of which has released its connection and
    // closed its socket.
    listener_.reset();
  }
}

void CHostServiceSet::DrainLanes(bool watch) {
  listener_->GoingOffline = 1;
  listener_->WaitForConnections(platform::kInfinite);
  // Once the accept thread has ended no lane can appear; one that overran
  // may still take a lane, so the count is watched a while longer.
  if (!watch) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.laneWatchMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !listener_->WaitForAnyConnection(static_cast<uint32_t>(left.count()))) return;
    listener_->WaitForConnections(platform::kInfinite);
  }
}
