#include "core/PeerLineBudget.h"

#include <algorithm>

CPeerLineBudget::CPeerLineBudget(size_t linesPerPeriod, uint32_t periodMs, size_t maxPeers)
    : linesPerPeriod_(std::max<size_t>(linesPerPeriod, 1)), period_(periodMs), maxPeers_(std::max<size_t>(maxPeers, 1)) {}

bool CPeerLineBudget::Admit(const std::string& peer, platform::TimePoint now) {
  platform::CLock lock(mutex_);
  auto found = peers_.find(peer);
  if (found == peers_.end()) {
    // Past the most peers counted apart, a new one shares the others' budget.
    const std::string counted = peers_.size() < maxPeers_ ? peer : std::string(kOtherPeers);
    found = peers_.find(counted);
    if (found == peers_.end()) {
      found = peers_.emplace(counted, CPeriod{now}).first;
      if (!nextEnd_ || now + period_ < *nextEnd_) nextEnd_ = now + period_;
    }
  }
  CPeriod& period = found->second;
  if (now >= period.start + period_) {
    // Its period ended before the writer took it: it is handed over with the
    // next ones taken, and a new one starts.
    if (period.leftOut > 0) ended_.push_back({found->first, period.start, period.start + period_, period.leftOut});
    period = CPeriod{now};
  }
  if (period.admitted < linesPerPeriod_) {
    ++period.admitted;
    return true;
  }
  ++period.leftOut;
  return false;
}

std::vector<CPeerLineBudget::CLeftOut> CPeerLineBudget::TakeEnded(platform::TimePoint now, bool all) {
  platform::CLock lock(mutex_);
  std::vector<CLeftOut> taken;
  taken.swap(ended_);
  if (!all && (!nextEnd_ || now < *nextEnd_)) return taken;
  nextEnd_.reset();
  for (auto it = peers_.begin(); it != peers_.end();) {
    const platform::TimePoint end = it->second.start + period_;
    if (!all && now < end) {
      if (!nextEnd_ || end < *nextEnd_) nextEnd_ = end;
      ++it;
      continue;
    }
    // A period cut short (the writer stops) ends now.
    if (it->second.leftOut > 0) taken.push_back({it->first, it->second.start, std::min(end, now), it->second.leftOut});
    it = peers_.erase(it);
  }
  std::ranges::stable_sort(taken, {}, &CLeftOut::from);
  return taken;
}

std::optional<platform::TimePoint> CPeerLineBudget::NextEnd() const {
  platform::CLock lock(mutex_);
  return nextEnd_;
}
