#include "app/ViewDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

namespace {


// A view that records what reaches it, and on which thread.
class CRecordingView : public ITrafficReceiver {
 public:
  explicit CRecordingView(CViewDispatcher& dispatcher) : dispatcher_(dispatcher) {
    dispatcher_.Register(this);
  }
  ~CRecordingView() override { dispatcher_.Leave(this); }

  void OnTrafficMessage(TrafficMessage message) override {
    received.push_back(message);
    onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
  }

  std::vector<TrafficMessage> received;
  bool onUiThread = true;

 private:
  CViewDispatcher& dispatcher_;
};

void HandlePostedCalls() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

TEST(ViewDispatcherTest, PostsFromWorkerThreadsReachTheViewOnItsOwnThreadInOrder) {
  CViewDispatcher dispatcher;
  CRecordingView view(dispatcher);
  ITrafficView& traffic = dispatcher;  // as the services hold it
  std::thread worker([&traffic] {
    EXPECT_TRUE(traffic.PostTraffic(TrafficMessage::kIpRequestSending));
    EXPECT_TRUE(traffic.PostTraffic(TrafficMessage::kIpResponseReceived));
    EXPECT_TRUE(traffic.PostTraffic(TrafficMessage::kDialRequestSending));
  });
  worker.join();
  EXPECT_TRUE(view.received.empty()) << "a post runs only when the view's thread handles it";

  HandlePostedCalls();
  EXPECT_EQ(view.received,
            (std::vector{TrafficMessage::kIpRequestSending, TrafficMessage::kIpResponseReceived,
                         TrafficMessage::kDialRequestSending}));
  EXPECT_TRUE(view.onUiThread);
}

TEST(ViewDispatcherTest, PostsWithoutAViewAreDropped) {
  CViewDispatcher dispatcher;
  EXPECT_FALSE(dispatcher.PostTraffic(TrafficMessage::kIpRequestSending));
  CRecordingView view(dispatcher);
  HandlePostedCalls();
  EXPECT_TRUE(view.received.empty()) << "a post made before the view came must not reach it";
}

TEST(ViewDispatcherTest, PostsQueuedForAViewThatIsDestroyedNeverRun) {
  CViewDispatcher dispatcher;
  auto gone = std::make_unique<CRecordingView>(dispatcher);
  std::thread([&dispatcher] { EXPECT_TRUE(dispatcher.PostTraffic(TrafficMessage::kDialResponseReceived)); }).join();
  gone.reset();  // leaves the dispatcher; the queued call now finds no view

  HandlePostedCalls();  // under ASan a call into the freed view would fail here

  CRecordingView later(dispatcher);
  HandlePostedCalls();
  EXPECT_TRUE(later.received.empty());
}

TEST(ViewDispatcherTest, OnlyTheRegisteredViewCanLeave) {
  CViewDispatcher dispatcher;
  CRecordingView current(dispatcher);
  CRecordingView other(dispatcher);  // replaces `current`
  dispatcher.Leave(&current);        // not registered: changes nothing
  ASSERT_TRUE(dispatcher.PostTraffic(TrafficMessage::kIpRequestSending));
  HandlePostedCalls();
  EXPECT_TRUE(current.received.empty());
  EXPECT_EQ(other.received, std::vector{TrafficMessage::kIpRequestSending});
}

TEST(ViewDispatcherTest, ADestroyedDispatcherDropsWhatItHadQueued) {
  auto dispatcher = std::make_unique<CViewDispatcher>();
  CRecordingView* view = new CRecordingView(*dispatcher);
  ASSERT_TRUE(dispatcher->PostTraffic(TrafficMessage::kIpRequestSending));
  dispatcher->Leave(view);
  delete view;
  dispatcher.reset();

  HandlePostedCalls();  // under ASan a call into the freed dispatcher would fail here
}

}  // namespace
