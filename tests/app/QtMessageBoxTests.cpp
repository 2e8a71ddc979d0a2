#include "app/QtMessageBox.h"

#include <gtest/gtest.h>

#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QTest>

#include "platform/MessageBox.h"

namespace {

using platform::IDCANCEL;
using platform::IDNO;
using platform::IDOK;
using platform::IDRETRY;
using platform::IDYES;

TEST(MessageBoxDisplayTextTest, CarriageReturnsBecomeLineBreaksAndNothingElseChanges) {
  const struct {
    std::string_view source;
    std::string_view shown;
  } cases[] = {
      {"", ""},
      {"Ready", "Ready"},
      {"There are Client connections in Process.\rAre you SURE you want to do this?\r\r",
       "There are Client connections in Process.\nAre you SURE you want to do this?\n\n"},
      {"Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.",
       "Could Not Start Crypto API \nEnsure that 128 bit encryption is installed."},
      {"Parameter Load Failed - x\r\n\r\n  Try Again?", "Parameter Load Failed - x\n\n  Try Again?"},
      {"a\n\rb\r", "a\n\nb\n"},
      {"\r\r\n", "\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageBoxDisplayText(c.source), c.shown) << c.source;
  }
}

TEST(BuildMessageBoxTest, CaptionButtonsAndIconFollowTheStyle) {
  const struct {
    unsigned style;
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon;
  } cases[] = {
      {platform::MB_OK, QMessageBox::Ok, QMessageBox::NoIcon},
      {platform::MB_YESNO, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoIcon},
      {platform::MB_YESNO | platform::MB_ICONQUESTION, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Question},
      {platform::MB_OKCANCEL | platform::MB_ICONSTOP, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Critical},
      {platform::MB_RETRYCANCEL | platform::MB_ICONEXCLAMATION,
       QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Warning},
  };
  for (const auto& c : cases) {
    auto box = BuildMessageBox("Line one\rLine two", c.style, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Pellmoor")) << c.style;
    EXPECT_EQ(box->text(), QStringLiteral("Line one\nLine two")) << c.style;
    EXPECT_EQ(box->textFormat(), Qt::PlainText) << c.style;
    EXPECT_EQ(box->standardButtons(), c.buttons) << c.style;
    EXPECT_EQ(box->icon(), c.icon) << c.style;
  }
}

TEST(MessageBoxAnswerTest, ButtonsMapToTheOldAnswersAndAnythingElseIsCautious) {
  const struct {
    QMessageBox::StandardButton pressed;
    unsigned style;
    int answer;
  } cases[] = {
      {QMessageBox::Ok, platform::MB_OK, IDOK},
      {QMessageBox::Yes, platform::MB_YESNO, IDYES},
      {QMessageBox::No, platform::MB_YESNO | platform::MB_ICONQUESTION, IDNO},
      {QMessageBox::Retry, platform::MB_RETRYCANCEL, IDRETRY},
      {QMessageBox::Cancel, platform::MB_OKCANCEL, IDCANCEL},
      // Closed without a button, or a button the box never offered.
      {QMessageBox::NoButton, platform::MB_OK, IDOK},
      {QMessageBox::NoButton, platform::MB_YESNO, IDNO},
      {QMessageBox::Yes, platform::MB_OK, IDOK},
      {QMessageBox::Ok, platform::MB_YESNO, IDNO},
      {QMessageBox::NoButton, platform::MB_RETRYCANCEL, IDCANCEL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageBoxAnswer(c.pressed, c.style), c.answer) << c.pressed << " " << c.style;
  }
}

// Answers the next message box that shows, from inside its own modal loop, by
// clicking a button or pressing Esc; remembers what the box showed.
class CBoxAnswerer : public QObject {
 public:
  explicit CBoxAnswerer(QMessageBox::StandardButton button) : button_(button) {
    qApp->installEventFilter(this);
  }
  ~CBoxAnswerer() override { qApp->removeEventFilter(this); }

  QString title;
  QString text;
  bool modal = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (box != nullptr && event->type() == QEvent::Show && title.isEmpty()) {
      title = box->windowTitle();
      text = box->text();
      modal = box->isModal();
      QMetaObject::invokeMethod(
          box,
          [box, button = button_] {
            if (button == QMessageBox::NoButton) {
              QTest::keyClick(box, Qt::Key_Escape);
            } else {
              box->button(button)->click();
            }
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  const QMessageBox::StandardButton button_;
};

class QtMessageBoxHookTest : public ::testing::Test {
 protected:
  QtMessageBoxHookTest() { InstallQtMessageBoxHook(); }
  ~QtMessageBoxHookTest() override { platform::SetMessageBoxHook(nullptr); }
};

TEST_F(QtMessageBoxHookTest, ShowsAModalBoxAndAnswersWithTheButtonPressed) {
  const std::string question =
      "There are requests in Process.\rAre you SURE you want to do this?\r\r";
  CBoxAnswerer no(QMessageBox::No);
  EXPECT_EQ(platform::ShowPlatformMessageBox(question, platform::MB_YESNO, 0), IDNO);
  EXPECT_EQ(no.title, QStringLiteral("Pellmoor"));
  EXPECT_EQ(no.text,
            QStringLiteral("There are requests in Process.\nAre you SURE you want to do this?\n\n"));
  EXPECT_TRUE(no.modal);

  CBoxAnswerer yes(QMessageBox::Yes);
  EXPECT_EQ(platform::ShowPlatformMessageBox(question, platform::MB_YESNO | platform::MB_ICONQUESTION, 0),
            IDYES);
}

TEST_F(QtMessageBoxHookTest, EscapeOnAYesNoQuestionAnswersNo) {
  CBoxAnswerer escape(QMessageBox::NoButton);
  EXPECT_EQ(platform::ShowPlatformMessageBox("Retry?", platform::MB_YESNO, 0), IDNO);
  EXPECT_EQ(escape.title, QStringLiteral("Pellmoor"));
}

// Counts the boxes that show, and closes each as Esc would.
class CBoxCounter : public QObject {
 public:
  CBoxCounter() { qApp->installEventFilter(this); }
  ~CBoxCounter() override { qApp->removeEventFilter(this); }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (auto* box = qobject_cast<QMessageBox*>(watched); box != nullptr && event->type() == QEvent::Show) {
      ++shown;
      QMetaObject::invokeMethod(box, [box] { box->reject(); }, Qt::QueuedConnection);
    }
    return false;
  }
};

TEST_F(QtMessageBoxHookTest, OnceNobodyAnswersEveryBoxGetsTheCautiousAnswerWithoutAWindow) {
  AnswerMessageBoxesUnattended();
  CBoxCounter boxes;
  const struct {
    unsigned style;
    int answer;
  } cases[] = {
      {platform::MB_OK, platform::IDOK}, {platform::MB_YESNO, IDNO}, {platform::MB_RETRYCANCEL, platform::IDCANCEL}};
  for (const auto& c : cases) EXPECT_EQ(platform::ShowPlatformMessageBox("Retry?", c.style, 0), c.answer);
  EXPECT_EQ(boxes.shown, 0);
}

TEST_F(QtMessageBoxHookTest, AnotherThreadGetsNoWindowAndTheCautiousAnswer) {
  int answer = 0;
  std::thread([&answer] {
    answer = platform::ShowPlatformMessageBox("Retry?", platform::MB_YESNO, 0);
  }).join();
  EXPECT_EQ(answer, IDNO);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
