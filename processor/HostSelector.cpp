#include "processor/HostSelector.h"

#include <utility>

namespace {

bool SameEndpoint(const CHostEndpoint& a, const CHostEndpoint& b) { return a.host == b.host && a.port == b.port; }

}  // namespace

CHostSelector::CHostSelector() : CHostSelector(FirstProductionEndpoint(), SecondProductionEndpoint()) {}

CHostSelector::CHostSelector(CHostEndpoint first, CHostEndpoint second)
    : first_(std::move(first)), second_(std::move(second)) {
  Reset(true);
}

void CHostSelector::Reset(bool primaryFirst) {
  platform::CLock lock(lock_);
  primary_ = primaryFirst ? first_ : second_;
  secondary_ = primaryFirst ? second_ : first_;
  usingPrimary_ = true;
}

CHostEndpoint CHostSelector::Current() const {
  platform::CLock lock(lock_);
  return usingPrimary_ ? primary_ : secondary_;
}

CHostEndpoint CHostSelector::ReportFailed(const CHostEndpoint& failed) {
  platform::CLock lock(lock_);
  if (SameEndpoint(failed, usingPrimary_ ? primary_ : secondary_)) usingPrimary_ = !usingPrimary_;
  return usingPrimary_ ? primary_ : secondary_;
}
