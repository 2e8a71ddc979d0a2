#include "app/PleaseWaitDialog.h"

#include <gtest/gtest.h>

#include <thread>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include "app/SetupDialog.h"  // the download's step

namespace {

class PleaseWaitDialogTest : public ::testing::Test {
 protected:
  PleaseWaitDialogTest() { frame_.show(); }

  QMainWindow frame_;  // the main window: the owner when no parent is given
};

TEST_F(PleaseWaitDialogTest, DisablesTheMainWindowExactlyWhileItsWindowExists) {
  {
    CPleaseWaitDialog wait;
    EXPECT_EQ(wait.Window(), nullptr);
    wait.SetText("ignored without a window");

    ASSERT_TRUE(wait.Show());
    ASSERT_NE(wait.Window(), nullptr);
    EXPECT_TRUE(wait.Window()->isVisible());
    EXPECT_FALSE(frame_.isEnabled());
    EXPECT_TRUE(wait.Window()->isEnabled()) << "the window itself takes paint and text";

    wait.SetText("Stopping New Client Connections ...");
    EXPECT_EQ(wait.Text(), "Stopping New Client Connections ...");

    wait.DestroyWindow();
    EXPECT_EQ(wait.Window(), nullptr);
    EXPECT_TRUE(frame_.isEnabled());
    EXPECT_EQ(wait.Text(), "");

    ASSERT_TRUE(wait.Show());  // shown again, and this time left to the destructor
    EXPECT_FALSE(frame_.isEnabled());
  }
  EXPECT_TRUE(frame_.isEnabled());
}

TEST_F(PleaseWaitDialogTest, NestedDialogsLeaveTheOwnerToTheOuterOne) {
  CPleaseWaitDialog outer;
  ASSERT_TRUE(outer.Show());
  {
    CPleaseWaitDialog inner;  // the service stop inside a failed start
    ASSERT_TRUE(inner.Show());
    EXPECT_FALSE(frame_.isEnabled());
  }
  EXPECT_FALSE(frame_.isEnabled()) << "the inner dialog found its owner disabled";
  outer.DestroyWindow();
  EXPECT_TRUE(frame_.isEnabled());
}

TEST_F(PleaseWaitDialogTest, AnOwnerAlreadyDisabledStaysDisabled) {
  frame_.setEnabled(false);
  {
    CPleaseWaitDialog wait;
    ASSERT_TRUE(wait.Show());
    wait.ReenableOwner();
    EXPECT_FALSE(frame_.isEnabled());
  }
  EXPECT_FALSE(frame_.isEnabled());
}

TEST_F(PleaseWaitDialogTest, AModalDialogInFrontIsTheOwnerAndIsEnabledAgainAfter) {
  QDialog setup(&frame_);
  setup.setWindowModality(Qt::ApplicationModal);
  setup.show();
  {
    CPleaseWaitDialog wait;
    ASSERT_TRUE(wait.Show());
    EXPECT_FALSE(setup.isEnabled());
  }
  EXPECT_TRUE(setup.isEnabled());
  EXPECT_TRUE(frame_.isEnabled());
}

TEST_F(PleaseWaitDialogTest, AGivenParentIsTheOwner) {
  QWidget parent;
  parent.show();
  CPleaseWaitDialog wait;
  ASSERT_TRUE(wait.Show(&parent));
  EXPECT_FALSE(parent.isEnabled());
  EXPECT_TRUE(frame_.isEnabled());
  wait.DestroyWindow();
  EXPECT_TRUE(parent.isEnabled());
}

TEST_F(PleaseWaitDialogTest, EnterEscAndCloseRequestsDoNotEndIt) {
  CPleaseWaitDialog wait;
  ASSERT_TRUE(wait.Show());
  QWidget* window = wait.Window();
  QTest::keyClick(window, Qt::Key_Escape);
  QTest::keyClick(window, Qt::Key_Return);
  QTest::keyClick(window, Qt::Key_Enter);
  EXPECT_FALSE(window->close());
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(wait.Window(), window);
  EXPECT_FALSE(frame_.isEnabled());
  EXPECT_EQ(window->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
}

TEST_F(PleaseWaitDialogTest, EveryStepShowsWholeInTheBox) {
  const char* const kSteps[] = {
      "Starting the Server Transaction Reversal Thread ...",
      "Attempting to Connect to GlobalAdvantage (GPS) ...",
      "Starting Dial Backup Support...",
      "Initializing Client TCP/IP Interface....",
      "Stopping New Client Connections ...",
      "Shutting down the Server Transaction Reversal Thread ...",
      "Shutting down GLOBALADVANTAGE Interface ...",
      "Shutting down Dial Backup...",
      "Shutting down Clients...",
      kDownloadWaitText,
  };
  CPleaseWaitDialog wait;
  ASSERT_TRUE(wait.Show());
  const QList<QLabel*> labels = wait.Window()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  for (const char* step : kSteps) {
    wait.SetText(step);
    for (const QLabel* label : labels) {
      // The label's text as the label lays it out (wrapped at its width, if
      // it wraps) fits in it, and the label in the window.
      const QRect room = label->contentsRect();
      const int flags = static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
      const QRect drawn = label->fontMetrics().boundingRect(room, flags, label->text());
      EXPECT_TRUE(room.contains(drawn)) << label->text().toStdString() << " needs " << drawn.width() << "x"
                                        << drawn.height() << ", has " << room.width() << "x" << room.height();
      EXPECT_TRUE(wait.Window()->rect().contains(QRect(label->mapTo(wait.Window(), QPoint(0, 0)), label->size())));
    }
  }
}

TEST_F(PleaseWaitDialogTest, AnOwnerDestroyedMeanwhileIsForgotten) {
  auto* owner = new QWidget;
  owner->show();
  CPleaseWaitDialog wait;
  ASSERT_TRUE(wait.Show(owner));
  delete owner;
  wait.DestroyWindow();  // under ASan, touching the freed owner would fail here
  EXPECT_EQ(wait.Window(), nullptr);
}

TEST_F(PleaseWaitDialogTest, AnotherThreadGetsNoWindowAndTheOwnerIsUntouched) {
  bool shown = true;
  std::thread([&shown] {
    CPleaseWaitDialog wait;
    shown = wait.Show();
  }).join();
  EXPECT_FALSE(shown);
  EXPECT_TRUE(frame_.isEnabled());
}

}  // namespace
