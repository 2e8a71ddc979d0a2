#include "lanes/records/RequestWakeups.h"

#include <utility>
#include <vector>

CRequestWakeups::CWatch& CRequestWakeups::CWatch::operator=(CWatch&& other) noexcept {
  if (this != &other) {
    End();
    owner_ = other.owner_;
    id_ = other.id_;
    other.owner_ = nullptr;
  }
  return *this;
}

void CRequestWakeups::CWatch::End() {
  if (owner_ != nullptr) owner_->Unwatch(id_);
  owner_ = nullptr;
}

CRequestWakeups::CRequestWakeups() = default;

CRequestWakeups::~CRequestWakeups() = default;

RequestQueueObserver CRequestWakeups::Observer() {
  return [this](const RequestQueueChange& change) { OnChange(change); };
}

void CRequestWakeups::CPostedIds::Post(int sequenceId) {
  platform::CLock lock(mutex_);
  posted_.push_back(sequenceId);
}

void CRequestWakeups::CPostedIds::Take(std::vector<int>& out) {
  out.clear();
  platform::CLock lock(mutex_);
  out.swap(posted_);
}

CRequestWakeups::CWatch CRequestWakeups::WatchNewWork(std::shared_ptr<platform::CEvent> event,
                                                      std::shared_ptr<CPostedIds> ids, NewWorkHandler handler) {
  platform::CLock lock(mutex_);
  const uint64_t id = ++lastId_;
  newWork_.emplace(id, CWorkWatch{std::move(event), std::move(ids), std::move(handler)});
  return CWatch(this, id);
}

CRequestWakeups::CWatch CRequestWakeups::WatchClient(std::string clientName,
                                                     std::shared_ptr<platform::CEvent> event) {
  platform::CLock lock(mutex_);
  const uint64_t id = ++lastId_;
  byClient_.emplace(clientName, id);
  clients_.emplace(id, CClientWatch{std::move(clientName), std::move(event)});
  return CWatch(this, id);
}

void CRequestWakeups::Unwatch(uint64_t id) {
  platform::CLock lock(mutex_);
  if (newWork_.erase(id) > 0) return;
  const auto found = clients_.find(id);
  if (found == clients_.end()) return;
  auto [first, last] = byClient_.equal_range(found->second.ClientName);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      byClient_.erase(it);
      break;
    }
  }
  clients_.erase(found);
}

void CRequestWakeups::OnChange(const RequestQueueChange& change) {
  using Kind = RequestQueueChange::Kind;
  const bool added = change.What == Kind::kAdded || change.What == Kind::kAddedFront;
  const bool newWork = added && change.State == RequestState::kQueued;
  const bool handedBack = change.What == Kind::kUpdated && kHandedBackToLane.Contains(change.State);
  if (!newWork && !handedBack) return;

  std::vector<std::shared_ptr<platform::CEvent>> toWake;
  std::vector<std::shared_ptr<CPostedIds>> toTell;
  std::vector<NewWorkHandler> toCall;
  {
    platform::CLock lock(mutex_);
    if (newWork) {
      for (const auto& [id, watch] : newWork_) {
        if (watch.Handler) {
          toCall.push_back(watch.Handler);
        } else {
          toWake.push_back(watch.Event);
        }
        if (watch.Ids) toTell.push_back(watch.Ids);
      }
    } else {
      auto [first, last] = byClient_.equal_range(change.ClientName);
      for (auto it = first; it != last; ++it) {
        const auto watch = clients_.find(it->second);
        if (watch != clients_.end()) toWake.push_back(watch->second.Event);
      }
    }
  }
  for (const auto& ids : toTell) ids->Post(change.SequenceId);
  for (const auto& event : toWake) event->Set();
  for (const auto& handler : toCall) handler();
}
