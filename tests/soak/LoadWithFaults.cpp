// Load with faults: the headless host as its own process, many simulated
// lanes, the gateway simulator on both endpoints and the modem simulator for
// the dial backup, with faults at random all through the run, and the checks
// made from the simulators' own records.
//
//   load_with_faults --headless PATH [--lanes N] [--requests N] [--seed N]
//                    [--rss-margin-kb N]
//
// Faults: the gateway closes after receiving, drops the connection, stalls
// past the host's (shortened) reply budget or declines; the primary goes down
// and comes up again, and presents a self-signed and then an expired
// certificate for a while; lanes disconnect before their answer, send abort
// notices and write their messages split at random bytes. Once the lanes are
// done, both endpoints go down and a few lanes go on (a dial-up line carries
// a few lanes, not hundreds: while its call is up every request takes it), so
// the host dials (transport method 1); the dial-in declines at random and
// sends a call's first replies with a bad check byte. The host is killed
// (SIGKILL) once and started again, and stopped in order and started again
// once.
//
// What must hold:
//  - every request a lane sent and did not abort got exactly one final answer
//    (the one with its own trace), or the lane's connection was gone;
//  - every approval the gateway or the dial-in gave either reached its lane
//    or was reversed at the gateway or over dial, in at most three attempts;
//    no reversal for a sale whose approval the lane received; a reversal the
//    gateway approved is never sent again by the same host (the next host may
//    send it once more, when the approval came as its predecessor was stopped
//    or killed; an approval that reached the host after its reply budget,
//    which the host's log shows as a failed attempt, is followed by the next
//    attempt);
//  - the host process has no more threads or descriptors at the end than at
//    the quiet point halfway, and its resident memory grew by no more than
//    the margin;
//  - the daily log shows no card number, track data, PIN block, key text or
//    the lanes' password.
// An approval in flight at the moment of the SIGKILL that had not reached its
// lane yet is reversed by the next host (the reversal ledger keeps every
// sale from before it is sent until its outcome is settled), so it counts as
// lost like any other. One whose answer the lane had when the kill fell
// before the host settled it is reversed too; such approvals, given in the
// last kKillWindowMs before the kill, are counted and shown, not failed.
// Exit status 0 when everything held; the figures and every finding on
// standard output.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gatewaysim/GatewaySimulator.h"
#include "gatewaysim/ProcessorReplies.h"
#include "lanesim/LaneClient.h"
#include "lanesim/LaneFleet.h"
#include "modemsim/ModemSimulator.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "soak/HostProcess.h"
#include "support/KeptPort.h"
#include "support/LogScan.h"
#include "support/SerialTestSupport.h"
#include "support/TempDir.h"
#include "testca/TestCertificateAuthority.h"

namespace {

using gatewaysim::CGatewayAction;
using gatewaysim::CGatewaySimulator;
using lanesim::CLaneClient;
using lanesim::CLaneReply;
using testca::TestCertificate;

constexpr uint32_t kReplyBudgetMs = 400;
constexpr uint32_t kReversalPassMs = 50;
// The pauses before a reversal goes again, in the scale of the reply budget.
constexpr uint32_t kReversalPauseMs = 500;
constexpr uint32_t kUnsentPauseMs = 200;
constexpr uint32_t kUnsentPauseMaxMs = 1600;
constexpr uint32_t kHostStartMs = 60000;
constexpr uint32_t kLaneReplyMs = 30000;
constexpr uint32_t kDrainMs = 60000;
constexpr uint32_t kLoginPatienceMs = 60000;
// A kill can fall between a sale's answer reaching its lane and the host
// settling its transaction in the reversal ledger: the next host then
// reverses an approval the lane had. Only a sale approved this close before
// the kill is let off.
constexpr auto kKillWindowMs = std::chrono::milliseconds(2000);
constexpr int kModemCom = 2;
constexpr size_t kDialLanes = 4;      // the lanes of the dial spell
constexpr size_t kDialRequests = 25;  // and each one's requests
constexpr const char* kPinBlock = "C0FFEE0123456789";
constexpr const char* kPassword = "Soak7Pass";  // the lanes' client/server password
const char* const kCards[] = {"4111111111111111", "5500000000000004", "340000000000009", "6011000000000004"};

struct CSettings {
  std::string headless;
  size_t lanes = 8;
  size_t requests = 40;
  unsigned seed = 1;
  long rssMarginKb = 64 * 1024;
};

// What the gateway (or the dial-in) did with one request, by the sale's
// amount in cents (every sale of the run has an amount of its own).
struct CGatewayEvent {
  bool reversal = false;
  bool dial = false;  // came in over the modem
  CGatewayAction::Kind kind = CGatewayAction::Kind::kReply;
  bool approved = false;
  int host = 0;  // which host process ran (1: the first; each restart adds one)
  std::chrono::steady_clock::time_point at;
};

// What a lane saw of one request.
enum class LaneOutcome { kNone, kAnswered, kGone, kLeft, kAborted, kUnanswered };
struct CLaneRecord {
  LaneOutcome outcome = LaneOutcome::kNone;
  std::string status;  // CmdStatus of the final answer
  int code = -1;
};

class CRun {
 public:
  explicit CRun(CSettings settings) : settings_(std::move(settings)), random_(settings_.seed) {}
  int Main();

 private:
  bool SetUp();
  CGatewayAction Decide(const gatewaysim::CProcessorRequestView& view, bool dial = false);
  std::string DialReply(const std::string& request);
  // The dial-in's options: its replies are DialReply's.
  CModemSimulatorOptions DialIn(int badReplyLrcs = 0);
  bool StartGateways(uint16_t primaryPort, uint16_t secondaryPort);
  std::unique_ptr<CGatewaySimulator> Gateway(TestCertificate certificate, uint16_t port);
  void SwapPrimary(TestCertificate certificate);
  // The lane's requests `first` up to `end` (the quiet point is the main
  // run's halfway request).
  void Lane(size_t lane, CLaneClient& client, size_t first, size_t end);
  // The amount (cents) of a lane's request: every request of the run has
  // an amount of its own.
  long CentsOf(size_t lane, size_t r) const {
    return 100 + static_cast<long>(lane * (settings_.requests + kDialRequests) + r);
  }
  bool DialSpell(const lanesim::CLaneOptions& options);
  bool LaneLogin(CLaneClient& client);
  void Progress();
  // Waits until `share` of the requests have been made (or the lanes ended).
  void WaitForShare(double share);
  bool RestartHost(bool kill);
  testsupport::CProcessFigures SettledFigures(const testsupport::CProcessFigures* ceiling = nullptr);
  bool DrainReversals();
  void Check(const std::string& log);
  void Violation(std::string text);

  const CSettings settings_;
  testca::CTestCertificateAuthority authority_{"Gateway Certificate Vendor Test CA"};
  std::unique_ptr<testsupport::TempDir> work_;
  std::unique_ptr<soak::CHostProcess> host_;
  std::unique_ptr<CGatewaySimulator> primary_;
  std::unique_ptr<CGatewaySimulator> secondary_;
  std::unique_ptr<CModemSimulator> modem_;
  // The ports the host and the gateways are started on again and again,
  // kept between their runs.
  testsupport::CKeptPort lanePortKept_{platform::kAnyAddress};
  testsupport::CKeptPort primaryPortKept_{platform::kLoopbackAddress};
  testsupport::CKeptPort secondaryPortKept_{platform::kLoopbackAddress};
  uint16_t primaryPort_ = 0;
  uint16_t secondaryPort_ = 0;
  uint16_t lanePort_ = 0;

  // Set while the host runs; the lanes wait on it to log in.
  platform::CEvent hostUp_{true, false};
  // Set once every lane has reached the quiet point and the host was measured.
  platform::CEvent resume_{true, false};
  std::atomic<bool> gatewayFaults_{true};
  // Never set: the pause between a lane's login attempts.
  platform::CEvent retryPause_{true, false};

  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::mt19937 random_;
  std::map<long, std::vector<CGatewayEvent>> gateway_;
  std::vector<std::vector<CLaneRecord>> lanes_;
  size_t done_ = 0;
  size_t quiet_ = 0;
  size_t lanesEnded_ = 0;
  std::vector<std::string> violations_;
  size_t loginFailures_ = 0;
  int hostRuns_ = 1;
  int killedHost_ = 0;
  std::chrono::steady_clock::time_point killedAt_;
};

std::string Describe(const std::vector<CGatewayEvent>& events) {
  static const char* const kKinds[] = {"reply", "stall", "close", "drop"};
  std::string text;
  for (const CGatewayEvent& event : events) {
    text += std::string(" [") + (event.dial ? "dial " : "") + (event.reversal ? "reversal " : "sale ") +
            (event.approved ? "approved" : kKinds[static_cast<int>(event.kind)]) + " host#" +
            std::to_string(event.host) + "]";
  }
  return text;
}

long Cents(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atol(text.c_str());
}

std::string Dollars(long cents) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
  return text;
}

bool IsOffLineNotice(const CLaneReply& reply) {
  return reply.fields.code == 2003 || reply.fields.code == 2004;
}

// A keyed credit sale, or (`swiped`) a debit sale with its track and PIN
// block, of an amount no other sale of the run has.
std::string Sale(long cents, const char* card, size_t lane, bool swiped) {
  const std::string head = "TStream=Transaction|MerchantID=1|ClientID=C" + std::to_string(lane) +
                           "|InvoiceNo=" + std::to_string(cents) + "|RefNo=17|OperatorID=OP7|Purchase=" +
                           Dollars(cents) + "|";
  return lanesim::WithFieldSeparators(
      swiped ? head + "TranType=Debit|TranCode=Sale|Track2=" + card + "=29121010000000000|PINBlock=" + kPinBlock +
                   "|DervdKey=FFFF9876543210E00001"
             : head + "TranType=Credit|TranCode=Sale|AcctNo=" + card + "|ExpDate=1229");
}

void CRun::Violation(std::string text) {
  std::lock_guard<std::mutex> guard(lock_);
  violations_.push_back(std::move(text));
}

CGatewayAction CRun::Decide(const gatewaysim::CProcessorRequestView& view, bool dial) {
  CGatewayEvent event;
  event.reversal = view.layout == gatewaysim::ReplyLayout::kReversal;
  event.dial = dial;
  CGatewayAction action = CGatewayAction::Approve();
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int roll = static_cast<int>(random_() % 100);
    if (gatewayFaults_ && dial) {
      // The dial-in answers every request; a line fault is the modem's.
      if (!event.reversal && roll < 5) action = CGatewayAction::Decline();
    } else if (gatewayFaults_) {
      if (event.reversal) {
        if (roll < 10) action = CGatewayAction::CloseAfterReceive();
      } else if (roll < 3) {
        action = CGatewayAction::CloseAfterReceive();
      } else if (roll < 5) {
        action = CGatewayAction::DropAfterReceive();
      } else if (roll < 7) {
        action = CGatewayAction::Stall();
      } else if (roll < 12) {
        action = CGatewayAction::Decline();
      }
    }
    event.kind = action.kind;
    event.host = hostRuns_;
    event.at = std::chrono::steady_clock::now();
    event.approved = action.kind == CGatewayAction::Kind::kReply &&
                     action.reply.outcome == gatewaysim::ReplyOutcome::kApprove;
    gateway_[Cents(view.amount)].push_back(event);
  }
  return action;
}

// The dial-in's reply text (the modem frames it) to a request that came over
// the modem, decided as the gateway's are.
std::string CRun::DialReply(const std::string& request) {
  gatewaysim::CProcessorRequestView view;
  if (!gatewaysim::ReadProcessorRequest(request, view)) {
    Violation("the dial-in got a request it cannot read");
    return "NOT A PROCESSOR REQUEST";
  }
  const CGatewayAction action = Decide(view, true);
  return gatewaysim::BuildDialReplyText(view, action.reply, std::chrono::system_clock::now());
}

CModemSimulatorOptions CRun::DialIn(int badReplyLrcs) {
  CModemSimulatorOptions options;
  options.reply = [this](const std::string& request) { return DialReply(request); };
  options.badReplyLrcs = badReplyLrcs;
  return options;
}

std::unique_ptr<CGatewaySimulator> CRun::Gateway(TestCertificate certificate, uint16_t port) {
  // A stalled exchange is let go once the host has given up on it.
  auto gateway = std::make_unique<CGatewaySimulator>(authority_, certificate, kReplyBudgetMs * 10);
  gateway->SetResponder([this](const gatewaysim::CReceivedEnvelope&, const gatewaysim::CProcessorRequestView& view) {
    return Decide(view);
  });
  if (!gateway->Start(port)) {
    std::printf("gateway simulator: %s\n", gateway->LastErrorText().c_str());
    return nullptr;
  }
  return gateway;
}

void CRun::SwapPrimary(TestCertificate certificate) {
  primary_->Stop();
  primary_.reset();
  primary_ = Gateway(certificate, primaryPort_);
  if (!primary_) Violation("the primary gateway could not be started again on its port");
}

bool CRun::StartGateways(uint16_t primaryPort, uint16_t secondaryPort) {
  secondary_ = Gateway(TestCertificate::kServer, secondaryPort);
  primary_ = Gateway(TestCertificate::kServer, primaryPort);
  if (!primary_ || !secondary_) return false;
  primaryPort_ = primary_->Port();
  secondaryPort_ = secondary_->Port();
  return true;
}

bool CRun::SetUp() {
  work_ = std::make_unique<testsupport::TempDir>(true);
  std::filesystem::create_directory("VEMORAL_LOGS");
  CParamSettings parameters;
  parameters.BuildDefaults();
  CParamSet set = parameters.GetParamSet();
  for (const auto& [number, value] : std::vector<std::pair<int, std::string>>{
           {1, "123456"}, {2, "123456789012"}, {3, "N"}, {4, "0"}, {5, "Y"}, {6, kPassword}, {8, "Y"}, {9, "Y"},
           {12, "1"}, {13, std::to_string(kModemCom)}, {14, ""}, {15, "5551234"}, {16, "3"}, {17, "0"}, {20, "N"}}) {
    if (!set.Entry(number).SetValue(value)) {
      std::printf("parameter %d refused %s\n", number, value.c_str());
      return false;
    }
  }
  parameters.SetParamSet(set);
  if (!TheParameterStore.StoreParameters(parameters)) return false;
  std::ofstream("ca.pem") << authority_.CertificatePem();

  lanePort_ = lanePortKept_.Port();
  if (lanePort_ == 0 || primaryPortKept_.Port() == 0 || secondaryPortKept_.Port() == 0 ||
      !StartGateways(primaryPortKept_.Port(), secondaryPortKept_.Port())) {
    std::printf("no ports could be kept for the host and the gateways\n");
    return false;
  }

  modem_ = std::make_unique<CModemSimulator>(DialIn());
  const std::string lines = work_->Path() + "/modem-lines";
  if (const uint32_t code = modem_->ShareLines(lines)) {
    std::printf("modem lines: error %u\n", code);
    return false;
  }
  if (!modem_->Start() || !testsupport::LinkComPort(work_->Path(), kModemCom, modem_->DevicePath())) {
    std::printf("the modem simulator could not be started\n");
    return false;
  }

  const std::vector<std::string> arguments{"--lane-port", std::to_string(lanePort_),
                                           "--primary", "localhost:" + std::to_string(primaryPort_),
                                           "--secondary", "localhost:" + std::to_string(secondary_->Port()),
                                           "--ca-file", work_->Path() + "/ca.pem",
                                           "--working-folder", work_->Path(),
                                           "--key-folder", work_->Path() + "/keys",
                                           "--reply-budget-ms", std::to_string(kReplyBudgetMs),
                                           "--reversal-pass-ms", std::to_string(kReversalPassMs),
                                           "--reversal-pause-ms", std::to_string(kReversalPauseMs),
                                           "--unsent-pause-ms", std::to_string(kUnsentPauseMs),
                                           "--unsent-pause-max-ms", std::to_string(kUnsentPauseMaxMs),
                                           "--modem-lines", lines};
  host_ = std::make_unique<soak::CHostProcess>(settings_.headless, arguments);
  return true;
}

// Both gateway endpoints down while a few lanes go on: the host dials. A
// call's first replies come with a bad check byte, and the dial-in sends
// them again. The endpoints come back up at the end.
bool CRun::DialSpell(const lanesim::CLaneOptions& options) {
  modem_->SetOptions(DialIn(2));
  primary_->Stop();
  secondary_->Stop();
  const auto started = std::chrono::steady_clock::now();
  lanesim::CLaneFleet fleet(std::min(kDialLanes, settings_.lanes), options);
  fleet.Run([this](size_t lane, CLaneClient& client) {
    Lane(lane, client, settings_.requests, settings_.requests + kDialRequests);
  });
  std::printf("dial spell: %zu lanes x %zu requests in %.1f s\n", std::min(kDialLanes, settings_.lanes), kDialRequests,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  primary_.reset();
  secondary_.reset();
  return StartGateways(primaryPort_, secondaryPort_);
}

bool CRun::LaneLogin(CLaneClient& client) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLoginPatienceMs);
  for (uint32_t attempt = 1;; ++attempt) {
    hostUp_.Wait();
    CLaneReply reply;
    if (client.Login(reply) == lanesim::LoginOutcome::kVerified) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++loginFailures_;
    }
    // As a lane's own retry timer: with as many lanes as the host serves, a
    // lane that left and comes straight back finds its old session still
    // ending (it waits for the answer in flight) and every place taken.
    retryPause_.Wait(50 * std::min(attempt, 10u));
  }
}

void CRun::Progress() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
  }
  changed_.notify_all();
}

void CRun::Lane(size_t lane, CLaneClient& client, size_t first, size_t end) {
  std::mt19937 random(static_cast<unsigned>(settings_.seed * 7919 + lane + first));
  std::vector<CLaneRecord>& records = lanes_[lane];
  bool connected = false;
  for (size_t r = first; r < end; ++r) {
    if (r == settings_.requests / 2) {
      // The quiet point: every lane away while the host is measured.
      client.Disconnect();
      connected = false;
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++quiet_;
      }
      changed_.notify_all();
      resume_.Wait();
    }
    if (!connected && !(connected = LaneLogin(client))) {
      Violation("lane " + std::to_string(lane) + " could not log in: " + client.LastError());
      for (; r < end; ++r) Progress();
      break;
    }
    const long cents = CentsOf(lane, r);
    const std::string header = "S" + std::to_string(lane) + "x" + std::to_string(r);
    const std::string request = Sale(cents, kCards[r % 4], lane, r % 10 == 9);
    client.SetHeader(header);
    lanesim::CWritePlan plan;
    const int roll = static_cast<int>(random() % 100);
    if (roll < 30) {
      const size_t size = client.RequestMessage(request).size();
      for (int i = 0; i < 3; ++i) plan.splitAt.push_back(1 + random() % (size - 1));
      std::sort(plan.splitAt.begin(), plan.splitAt.end());
    }
    client.SetWritePlan(plan);
    CLaneRecord& record = records[r];
    if (!client.SendRequest(request)) {
      record.outcome = LaneOutcome::kGone;
      connected = false;
    } else if (roll >= 90 && roll < 94) {
      // Away before the answer.
      client.Disconnect();
      record.outcome = LaneOutcome::kLeft;
      connected = false;
    } else if (roll >= 94 && roll < 97) {
      // Withdrawn: whatever answer still comes is taken, then the lane
      // starts afresh.
      record.outcome = LaneOutcome::kAborted;
      CLaneReply reply;
      if (client.SendAbort() && client.ReadFinalReply(reply) && reply.fields.trace == header) {
        record.status = reply.fields.status;
        record.code = reply.fields.code;
      }
      client.Disconnect();
      connected = false;
    } else {
      CLaneReply reply;
      bool answered = client.ReadFinalReply(reply);
      // The host's notices that it goes off line belong to no request: the
      // request's own answer may still come before the host closes.
      while (answered && reply.fields.trace.empty() && IsOffLineNotice(reply)) {
        answered = client.ReadFinalReply(reply);
      }
      if (answered) {
        record.outcome = LaneOutcome::kAnswered;
        record.status = reply.fields.status;
        record.code = reply.fields.code;
        if (reply.fields.trace != header) {
          Violation(header + " got an answer with the trace " + reply.fields.trace + ": " + reply.document);
        }
      } else if (client.HostClosed()) {
        record.outcome = LaneOutcome::kGone;
        connected = false;
      } else {
        record.outcome = LaneOutcome::kUnanswered;
        Violation(header + " got no final answer on a connection still open: " + client.LastError());
        client.Disconnect();
        connected = false;
      }
    }
    Progress();
  }
  client.Disconnect();
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++lanesEnded_;
  }
  changed_.notify_all();
}

void CRun::WaitForShare(double share) {
  const size_t target = static_cast<size_t>(share * static_cast<double>(settings_.lanes * settings_.requests));
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] { return done_ >= target || lanesEnded_ == settings_.lanes; });
}

bool CRun::RestartHost(bool kill) {
  hostUp_.Reset();
  if (kill) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      killedHost_ = hostRuns_;
      killedAt_ = std::chrono::steady_clock::now();
    }
    host_->Kill();
  } else if (!host_->Stop()) {
    Violation("the orderly stop: " + host_->LastError());
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    ++hostRuns_;
  }
  if (!host_->Start(kHostStartMs)) {
    Violation("the host did not start again: " + host_->LastError());
    return false;
  }
  hostUp_.Set();
  return true;
}

// The host's figures at a quiet point: once its threads and descriptors
// have stayed the same for kSettledMs (sessions and connections end a little
// after their peers leave, the request threads after 2 s without work, and
// freed memory goes back to the system on a timer) and, with `ceiling`, are
// back within it. Both measurements of the run are taken this way, so they
// compare alike. A process outside this one gives no event to wait on, so it
// is looked at every 50 ms, for at most 15 s.
testsupport::CProcessFigures CRun::SettledFigures(const testsupport::CProcessFigures* ceiling) {
  constexpr int kLookMs = 50;
  constexpr int kSettledMs = 2500;
  platform::CEvent never{true, false};
  testsupport::CProcessFigures last = host_->Figures();
  int steadyMs = 0;
  for (int look = 0; look < 15000 / kLookMs && steadyMs < kSettledMs; ++look) {
    never.Wait(kLookMs);
    const testsupport::CProcessFigures now = host_->Figures();
    const bool same = now.threads == last.threads && now.descriptors == last.descriptors;
    const bool within = !ceiling || (now.threads <= ceiling->threads && now.descriptors <= ceiling->descriptors);
    steadyMs = same && within ? steadyMs + kLookMs : 0;
    last = now;
  }
  return last;
}

// The transactions a reversal ledger's text owes a reversal: named by an
// "Owed <id> <attempt>" entry and by no "Done <id>" or "Abandoned <id> ..."
// after it. The entries' first lines are enough; their card fields stay sealed.
size_t ReversalsOwedIn(const std::string& ledger) {
  std::map<std::string, bool> owed;  // by id
  std::istringstream lines(ledger);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind;
    std::string id;
    if (!(words >> kind >> id) || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (kind == "Owed") owed[id] = true;
    if (kind == "Done" || kind == "Abandoned") owed[id] = false;
  }
  return static_cast<size_t>(std::count_if(owed.begin(), owed.end(), [](const auto& entry) { return entry.second; }));
}

// Waits until the host owes no reversal: its ledger says none is owed.
bool CRun::DrainReversals() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream ledger("ReversalLedger.dat");
    std::stringstream text;
    text << ledger.rdbuf();
    if (ReversalsOwedIn(text.str()) == 0) return true;
    primary_->WaitForEnvelopes(primary_->EnvelopeCount() + 1, 100);
  }
  return false;
}

// How many times the host's log says it queued a reversal's next attempt
// because the one before failed, by the sale's amount in cents.
std::map<long, size_t> RetriesInLog(const std::string& log) {
  std::map<long, size_t> retries;
  const std::string because = " -- because PreviousReversalFailed";
  const std::string amount = "PurchAmt:";
  for (size_t at = log.find(because); at != std::string::npos; at = log.find(because, at + 1)) {
    const size_t start = log.rfind(amount, at);
    if (start == std::string::npos) continue;
    const std::string dollars = log.substr(start + amount.size(), at - start - amount.size());
    const size_t point = dollars.find('.');
    if (point == std::string::npos) continue;
    ++retries[Cents(dollars.substr(0, point) + dollars.substr(point + 1))];
  }
  return retries;
}

void CRun::Check(const std::string& log) {
  const std::map<long, size_t> retries = RetriesInLog(log);
  const std::vector<std::string> modemCommands = modem_->Log().commands;
  std::lock_guard<std::mutex> guard(lock_);
  size_t approvals = 0, delivered = 0, reversed = 0, reversalEnvelopes = 0, noReply = 0, dialSales = 0,
         dialReversals = 0;
  size_t sameRunResends = 0, crossRestartResends = 0, lateReversalApprovals = 0, reversedAtKill = 0;
  std::map<LaneOutcome, size_t> outcomes;
  for (size_t lane = 0; lane < lanes_.size(); ++lane) {
    for (size_t r = 0; r < lanes_[lane].size(); ++r) {
      const CLaneRecord& record = lanes_[lane][r];
      ++outcomes[record.outcome];
      const long cents = CentsOf(lane, r);
      const auto found = gateway_.find(cents);
      if (found == gateway_.end()) continue;
      size_t sales = 0, saleApprovals = 0, reversals = 0, reversalFailures = 0, sameRun = 0, acrossRestart = 0;
      // Once the gateway approved a reversal, the host that sent it never
      // sends it again (a resend within the same run is a fault). The next
      // host may, once: a reversal answered as its host was stopped or
      // killed has an outcome that host never learnt. Such a resend repeats
      // an attempt rather than making a new one.
      int reversalApprovedBy = 0;
      for (const CGatewayEvent& event : found->second) {
        if (event.dial) ++(event.reversal ? dialReversals : dialSales);
        if (event.reversal) {
          ++reversals;
          if (!event.approved && event.kind != CGatewayAction::Kind::kReply) ++reversalFailures;
          if (reversalApprovedBy != 0) ++(event.host == reversalApprovedBy ? sameRun : acrossRestart);
          if (event.approved) reversalApprovedBy = event.host;
        } else {
          ++sales;
          if (event.approved) ++saleApprovals;
          if (event.kind != CGatewayAction::Kind::kReply) ++noReply;
        }
      }
      // An approval that reached the host after its reply budget is no
      // answer to it: the host's log shows the attempt failed, and the next
      // attempt is due. Those are the retries the gateway's own failures do
      // not account for.
      const auto logged = retries.find(cents);
      const size_t retried = logged == retries.end() ? 0 : logged->second;
      const size_t lateApprovals = std::min(sameRun, retried > reversalFailures ? retried - reversalFailures : 0);
      lateReversalApprovals += lateApprovals;
      sameRun -= lateApprovals;
      sameRunResends += sameRun;
      crossRestartResends += acrossRestart;
      reversalEnvelopes += reversals;
      static const char* const kOutcomes[] = {"not sent", "answered", "connection gone", "lane left", "aborted",
                                              "unanswered"};
      const std::string name = "S" + std::to_string(lane) + "x" + std::to_string(r) + " (lane: " +
                               kOutcomes[static_cast<int>(record.outcome)] + ")" + Describe(found->second);
      const bool laneApproved = record.status == "Approved";
      if (sales > 1) violations_.push_back(name + ": the sale reached the gateway " + std::to_string(sales) + " times");
      if (reversals - acrossRestart > 3) {
        violations_.push_back(name + ": " + std::to_string(reversals - acrossRestart) + " reversal attempts");
      }
      if (sameRun > 0) violations_.push_back(name + ": sent again by the host whose reversal the gateway approved");
      if (laneApproved && reversals > 0) {
        const CGatewayEvent& sale = found->second.front();
        const bool atKill = sale.host == killedHost_ && killedAt_ - sale.at < kKillWindowMs &&
                            std::all_of(found->second.begin() + 1, found->second.end(),
                                        [this](const CGatewayEvent& e) { return e.host > killedHost_; });
        if (atKill) {
          ++reversedAtKill;
          std::printf("REVERSED AT THE KILL %s: the lane had the approval\n", name.c_str());
        } else {
          violations_.push_back(name + ": reversed although the lane got its approval");
        }
      }
      if (saleApprovals == 0) continue;
      ++approvals;
      if (laneApproved) {
        ++delivered;
      } else if (reversals > 0) {
        ++reversed;
      } else {
        violations_.push_back(name + ": the gateway's approval neither reached the lane nor was reversed");
      }
    }
  }
  std::printf("requests: answered %zu, connection gone %zu, lane left %zu, aborted %zu, unanswered %zu\n",
              outcomes[LaneOutcome::kAnswered], outcomes[LaneOutcome::kGone], outcomes[LaneOutcome::kLeft],
              outcomes[LaneOutcome::kAborted], outcomes[LaneOutcome::kUnanswered]);
  std::printf("gateway: approvals %zu (delivered %zu, reversed %zu), sales without a reply %zu,"
              " reversal envelopes %zu, lane login retries %zu\n",
              approvals, delivered, reversed, noReply, reversalEnvelopes, loginFailures_);
  std::printf("over dial: sales %zu, reversals %zu, modem calls %d\n", dialSales, dialReversals,
              static_cast<int>(std::count_if(modemCommands.begin(), modemCommands.end(),
                                             [](const std::string& c) { return c.rfind("ATD", 0) == 0; })));
  if (dialSales == 0) violations_.push_back("no sale came over dial while both gateway endpoints were down");
  std::printf("approved reversals sent again: by the next host %zu, by the same host %zu; approved too late for the"
              " host's reply budget and tried again %zu\n",
              crossRestartResends, sameRunResends, lateReversalApprovals);
  std::printf("approvals the lane had, reversed by the next host (the kill fell before their settle): %zu\n",
              reversedAtKill);
}

int CRun::Main() {
  lanes_.assign(settings_.lanes, std::vector<CLaneRecord>(settings_.requests + kDialRequests));
  // In a sanitizer build, freed memory is held back in a quarantine, and the
  // sanitizer's allocator keeps what it freed, both of which would read as
  // growth: the host's quarantine is kept small and freed memory goes back
  // to the system as it would from the C library's allocator.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS",
           ((sanitizer ? std::string(sanitizer) + ":" : "") +
            "quarantine_size_mb=4:thread_local_quarantine_size_kb=64:allocator_release_to_os_interval_ms=100")
               .c_str(),
           1);
  if (!SetUp()) {
    std::printf("FAILED: the run could not be set up\n");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!host_->Start(kHostStartMs)) {
    std::printf("FAILED: %s\n", host_->LastError().c_str());
    return 1;
  }
  hostUp_.Set();

  lanesim::CLaneOptions options;
  options.port = lanePort_;
  options.replyTimeoutMs = kLaneReplyMs;
  options.password = kPassword;
  lanesim::CLaneFleet fleet(settings_.lanes, options);
  std::thread lanes([&] { fleet.Run([this](size_t lane, CLaneClient& client) { Lane(lane, client, 0, settings_.requests); }); });

  WaitForShare(0.10);
  RestartHost(true);
  std::printf("host killed and started again\n");
  WaitForShare(0.20);
  primary_->Stop();
  WaitForShare(0.25);
  SwapPrimary(TestCertificate::kServer);
  WaitForShare(0.30);
  RestartHost(false);
  std::printf("host stopped and started again\n");
  WaitForShare(0.38);
  SwapPrimary(TestCertificate::kSelfSigned);
  WaitForShare(0.44);
  SwapPrimary(TestCertificate::kServer);
  {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return quiet_ + lanesEnded_ >= settings_.lanes; });
  }
  const testsupport::CProcessFigures before = SettledFigures();
  resume_.Set();
  WaitForShare(0.65);
  SwapPrimary(TestCertificate::kExpired);
  WaitForShare(0.72);
  SwapPrimary(TestCertificate::kServer);
  lanes.join();
  // What the main load left owed goes before the spell, as the dial line,
  // carrying a reversal a call, would have the few lanes of the spell wait
  // behind them all.
  gatewayFaults_ = false;
  if (!DrainReversals()) Violation("the host still owes reversals after the main load");
  gatewayFaults_ = true;  // the dial-in's declines
  if (!DialSpell(options)) Violation("the gateways could not be started again on their ports");
  gatewayFaults_ = false;

  if (!DrainReversals()) Violation("the host still owes reversals at the end");
  const testsupport::CProcessFigures after = SettledFigures(&before);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf("lanes %zu x requests %zu in %.1f s (%.0f requests/s)\n", settings_.lanes, settings_.requests, seconds,
              static_cast<double>(settings_.lanes * settings_.requests) / seconds);
  std::printf("host at the quiet point: threads %ld, descriptors %ld, resident %ld kB\n", before.threads,
              before.descriptors, before.residentKb);
  std::printf("host at the end:         threads %ld, descriptors %ld, resident %ld kB\n", after.threads,
              after.descriptors, after.residentKb);
  if (after.threads > before.threads) Violation("the host's threads grew");
  if (after.descriptors > before.descriptors) Violation("the host's descriptors grew");
  if (after.residentKb > before.residentKb + settings_.rssMarginKb) Violation("the host's memory grew past the margin");

  if (!host_->Stop()) Violation("the last orderly stop: " + host_->LastError());
  primary_->Stop();
  secondary_->Stop();
  modem_->Stop();

  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator("VEMORAL_LOGS")) {
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    log += text.str();
  }
  std::printf("daily log: %zu bytes\n", log.size());
  const std::vector<std::string> secrets{kPinBlock, kPassword, authority_.CertificatePem().substr(30, 40)};
  for (const std::string& finding : testsupport::ForbiddenInLog(log, secrets)) {
    Violation("the daily log shows " + finding);
  }
  Check(log);

  std::lock_guard<std::mutex> guard(lock_);
  for (size_t i = 0; i < violations_.size() && i < 40; ++i) std::printf("VIOLATION %s\n", violations_[i].c_str());
  if (!violations_.empty()) {
    // The host's daily log and reversal ledger, for finding out why.
    const std::filesystem::path kept =
        std::filesystem::temp_directory_path() / ("load_with_faults." + std::to_string(::getpid()));
    std::error_code error;
    std::filesystem::copy(work_->Path(), kept, std::filesystem::copy_options::recursive, error);
    if (!error) std::printf("the host's working folder is kept in %s\n", kept.c_str());
  }
  std::printf("%s: %zu violations\n", violations_.empty() ? "PASSED" : "FAILED", violations_.size());
  return violations_.empty() ? 0 : 1;
}

bool Number(const char* text, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0;
}

}  // namespace

int main(int argc, char** argv) {
  CSettings settings;
  bool understood = true;
  for (int i = 1; i < argc && understood; ++i) {
    const std::string option = argv[i];
    long value = 0;
    if (i + 1 == argc) {
      understood = false;
    } else if (option == "--headless") {
      settings.headless = std::filesystem::absolute(argv[++i]).string();  // the run works elsewhere
    } else if (!Number(argv[++i], value)) {
      understood = false;
    } else if (option == "--lanes") {
      settings.lanes = static_cast<size_t>(value);
    } else if (option == "--requests") {
      settings.requests = static_cast<size_t>(value);
    } else if (option == "--seed") {
      settings.seed = static_cast<unsigned>(value);
    } else if (option == "--rss-margin-kb") {
      settings.rssMarginKb = value;
    } else {
      understood = false;
    }
  }
  if (!understood || settings.headless.empty() || settings.requests < 2) {
    std::fprintf(stderr,
                 "usage: load_with_faults --headless PATH [--lanes N] [--requests N] [--seed N] [--rss-margin-kb N]\n");
    return 2;
  }
  return CRun(settings).Main();
}
