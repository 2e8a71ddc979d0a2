#include "platform/TrafficPost.h"

#include "platform/Mutex.h"

namespace platform {

namespace {

struct CPosterSlot {
  CMutex mutex;
  TrafficPoster poster GUARDED_BY(mutex);
};

// Never destroyed: a worker may post while the process exits.
CPosterSlot& Slot() {
  static CPosterSlot* slot = new CPosterSlot();
  return *slot;
}

}  // namespace

void SetTrafficViewPoster(TrafficPoster poster) {
  CPosterSlot& slot = Slot();
  CLock lock(slot.mutex);
  slot.poster = std::move(poster);
}

bool PostToTrafficView(TrafficMessage message) {
  CPosterSlot& slot = Slot();
  TrafficPoster poster;
  {
    CLock lock(slot.mutex);
    poster = slot.poster;
  }
  return poster ? poster(message) : false;
}

}  // namespace platform
