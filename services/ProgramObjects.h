#pragma once
// CProgramObjects: the objects the whole program shares, built in one place
// in this order and destroyed in the reverse order:
//   the SSPI provider (the one outbound TLS credential), InFlightRequests
//   (with its wake-ups, which it needs from its first call), the host
//   selector, the crypto service, HostStopEvent, DialLineUpEvent, the
//   parameter store, the keyed-value list, the reversal ledger (which holds
//   ReversalQueue, the reversals owed).
// The crypto service, the parameter store and the keyed-value list are still
// the process-wide instances their own folders define; they are reached here
// so that everything built later takes them from this object.
//
// Building the objects starts nothing, except that the reversal ledger loads
// (and logs what it found): the reversals owed from an earlier run, and every
// request that was still with the processor when it ended, judged, so no
// reversal owed from an earlier run is forgotten. A ledger its load refused
// (ReversalLedger().Usable() false) keeps the host's services from starting
// (HostServiceSet.h) and is left as it is.
//
// The application makes one instance at start-up and destroys it at exit,
// after every service thread has ended; services, sessions and workers get
// references to what they use when they are built.
//
// Threads: the accessors may be called from any thread; each object's own
// contract says how it may be used.

#include <optional>
#include <string>
#include <utility>

#include "core/CryptoService.h"
#include "core/KeyedValueList.h"
#include "core/LogWriter.h"
#include "lanes/records/RequestQueue.h"
#include "lanes/records/RequestWakeups.h"
#include "lanes/records/ReversalLedger.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "processor/HostSelector.h"
#include "processor/SspiProvider.h"

struct CProgramSettings {
  // The trusted CAs of the gateway connections (default: the system store).
  platform::CTlsClientOptions Trust;
  // The gateway's two endpoints (default: the production ones).
  std::optional<std::pair<CHostEndpoint, CHostEndpoint>> Gateways;
  // The folder that holds the reversal ledger.
  std::string WorkingFolder = ".";
  // The folder of the ledger's data key ("": the crypto service's key folder).
  std::string KeyFolder;
  // How the reversal ledger writes (its sync before each send) and retries.
  CReversalLedgerSettings Ledger;
  // Null: the default file system and the process-wide log writer.
  platform::IFileSystem* Files = nullptr;
  CLogWriter* Log = nullptr;
};

class CProgramObjects {
 public:
  explicit CProgramObjects(CProgramSettings settings = {});
  ~CProgramObjects();
  CProgramObjects(const CProgramObjects&) = delete;
  CProgramObjects& operator=(const CProgramObjects&) = delete;

  CSspiProvider& SspiProvider() { return sspiProvider_; }
  CRequestWakeups& InFlightWakeups() { return inFlightWakeups_; }
  CRequestQueue& InFlightRequests() { return inFlightRequests_; }
  CHostSelector& HostSelector() { return hostSelector_; }
  CCryptoService& CryptoService() { return cryptoService_; }
  platform::CEvent& HostStopEvent() { return hostStopEvent_; }
  platform::CEvent& DialLineUpEvent() { return dialLineUpEvent_; }
  CParameterStore& ParameterStore() { return parameterStore_; }
  CKeyedValueList& KeyedValueList() { return keyedValueList_; }
  CReversalLedger& ReversalLedger() { return reversalLedger_; }
  CLogWriter* Log() const { return log_; }

 private:
  CLogWriter* const log_;
  // The program-wide objects, in the order they are built.
  CSspiProvider sspiProvider_;
  CRequestWakeups inFlightWakeups_;
  CRequestQueue inFlightRequests_;
  CHostSelector hostSelector_;
  CCryptoService& cryptoService_;
  platform::CEvent hostStopEvent_{true, false};
  platform::CEvent dialLineUpEvent_{true, false};
  CParameterStore& parameterStore_;
  CKeyedValueList& keyedValueList_;
  CReversalLedger reversalLedger_;
};
