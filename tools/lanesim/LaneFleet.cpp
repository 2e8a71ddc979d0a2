#include "lanesim/LaneFleet.h"

#include "platform/Worker.h"

namespace lanesim {

std::string LoopbackLaneAddress(size_t lane) {
  return "127.1." + std::to_string(lane / 250 % 256) + "." + std::to_string(lane % 250 + 1);
}

bool IsLoopbackHost(const std::string& host) { return host == "localhost" || host.rfind("127.", 0) == 0; }

CLaneFleet::CLaneFleet(size_t lanes, CLaneOptions options) : lanes_(lanes), options_(std::move(options)) {}

CLaneFleet::~CLaneFleet() = default;

bool CLaneFleet::Run(const LaneBody& body) {
  // Each lane's own "done" event: the worker's stop event is the fleet's to
  // set, so the end of a body is reported apart from it.
  std::vector<std::unique_ptr<platform::CEvent>> done;
  std::vector<std::unique_ptr<platform::CWorker>> workers;
  bool allStarted = true;
  for (size_t lane = 0; lane < lanes_; ++lane) {
    done.push_back(std::make_unique<platform::CEvent>(true, false));
    platform::CEvent* finished = done.back().get();
    workers.push_back(std::make_unique<platform::CWorker>(
        "lanesim " + std::to_string(lane), [this, lane, finished, &body](platform::CWorkerContext& context) {
      context.ReportStarted();
      CLaneOptions options = options_;
      if (options.from.empty() && IsLoopbackHost(options.host)) options.from = LoopbackLaneAddress(lane);
      CLaneClient client(options, &stop_);
      body(lane, client);
      finished->Set();
    }));
    if (!workers.back()->Start()) {
      allStarted = false;
      workers.pop_back();
      done.pop_back();
      break;
    }
  }
  for (auto& finished : done) finished->Wait();
  for (auto& worker : workers) worker->Stop();
  return allStarted;
}

}  // namespace lanesim
