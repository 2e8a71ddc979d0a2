#pragma once
// What the screen tests share: the state of the program's X server, the
// pixels the server shows (read back from its root window, as a person at
// the screen would see them), a window's pixels as it draws itself, which
// window the server sends a click at a point to, the contrast of text on
// screen, and bounded waits that poll the screen from whatever event loop
// the program is in. Test-only.
//
// Threads: the user-interface thread.

#include <signal.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "support/ChildProcess.h"

namespace screentest {

// "" once the X server and the QApplication on it run; else why not.
const std::string& ScreenError();

// How often a wait looks at the screen again.
inline constexpr int kPollMs = 20;
// The bound of one click's program.
inline constexpr int kClickTimeoutMs = 10000;

// The whole screen as the X server shows it.
inline QImage ScreenPixels() {
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Keeps `screen` as <folder>/<name>.png when SCREEN_PICTURES names a folder
// (scripts/screenshot-boxes.sh sets it, to look at by eye); else nothing.
inline void KeepPicture(const QImage& screen, const std::string& name) {
  const char* folder = std::getenv("SCREEN_PICTURES");
  if (folder == nullptr || *folder == '\0') return;
  screen.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// `widget` as it draws itself, without the screen.
inline QImage OwnRender(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// `window`'s area on screen (without the window manager's frame), in screen
// coordinates.
inline QRect ScreenArea(const QWidget& window) { return QRect(window.mapToGlobal(QPoint(0, 0)), window.size()); }

// The share (0 to 1) of `window`'s pixels that `screen` shows as the window
// draws itself, leaving out those under `covered` (screen coordinates: a
// window known to stand in front); 0 for a window wholly or partly off the
// screen.
inline double ShareShownAsDrawn(QWidget& window, const QImage& screen, QRect covered = QRect()) {
  const QRect area = ScreenArea(window);
  if (!screen.rect().contains(area)) return 0;
  const QImage drawn = OwnRender(window);
  if (drawn.size() != area.size()) return 0;
  int64_t same = 0;
  int64_t looked = 0;
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < drawn.width(); ++x) {
      const QPoint at(area.x() + x, area.y() + y);
      if (covered.contains(at)) continue;
      ++looked;
      if (drawn.pixel(x, y) == screen.pixel(at)) ++same;
    }
  }
  return looked == 0 ? 0 : static_cast<double>(same) / static_cast<double>(looked);
}

// Whether a click at `global` reaches `window`: the X server's own answer
// to which top-level window holds that point.
inline bool ClicksReach(const QWidget& window, QPoint global) {
  return window.windowHandle() != nullptr && QGuiApplication::topLevelAt(global) == window.windowHandle();
}

// Runs `arguments` (a desktop tool such as xdotool or wmctrl, then its
// arguments) on the program's X server, and gives the lines it wrote; false
// when it could not (the tool is missing, failed, or did not end within
// kClickTimeoutMs). Any thread: it touches nothing of the program's.
inline bool RunDesktopTool(std::vector<std::string> arguments, std::vector<std::string>* lines = nullptr) {
  testsupport::CChildProcess tool;
  if (!tool.Start(std::move(arguments), testsupport::CChildProcess::Errors::kWithOutput)) return false;
  QDeadlineTimer deadline(kClickTimeoutMs);
  for (std::string line; tool.ReadLine(line, static_cast<int>(deadline.remainingTime()));) {
    if (lines != nullptr) lines->push_back(line);
  }
  // Its output ends as it ends; one still running once the time is up (a
  // wait of its own that never ends) is ended here.
  const bool late = deadline.hasExpired();
  return tool.Stop(late ? SIGKILL : 0) == 0 && !late;
}

// The titles of the top-level windows the window manager manages now, of
// every program on the X server (wmctrl); empty when wmctrl could not say.
inline std::vector<std::string> ManagedWindowTitles() {
  std::vector<std::string> lines;
  std::vector<std::string> titles;
  if (!RunDesktopTool({"wmctrl", "-l"}, &lines)) return titles;
  // "<window id> <desktop> <client machine> <title>"
  for (const std::string& line : lines) {
    size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) {
      at = line.find_first_not_of(' ', line.find(' ', line.find_first_not_of(' ', at)));
    }
    if (at != std::string::npos) titles.push_back(line.substr(at));
  }
  return titles;
}

// A person's left click at `global`, through the X server (xdotool): the
// window manager sees it as a person's.
inline bool ClickOnScreen(QPoint global) {
  return RunDesktopTool(
      {"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
}

// A person closing the top-level window `windowId` (its winId()) from its
// title bar or the task list: the window manager is asked to close that
// window and sends the program its close request, whichever window has the
// keyboard. (Alt+F4 would close the focused window, and the window manager
// may give the focus to a box the program has just shown.)
inline bool CloseThroughWindowManager(WId windowId) {
  return RunDesktopTool({"wmctrl", "-i", "-c", std::to_string(windowId)});
}

// The relative luminance of an sRGB colour, and the contrast ratio of two
// colours (1 to 21), as the accessibility guidelines define them.
inline double Luminance(QRgb colour) {
  const auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}
inline double ContrastRatio(QRgb a, QRgb b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of the text in `area` of `screen` against its background:
// the area's most common colour is the background, and the text is the
// colour farthest from it (the cores of the glyphs, past their smoothed
// edges). 1 for an area without text.
inline double TextContrast(const QImage& screen, QRect area) {
  area &= screen.rect();
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) ++counts[screen.pixel(x, y) & RGB_MASK];
  }
  if (counts.empty()) return 1;
  QRgb background = counts.begin()->first;
  for (const auto& [colour, count] : counts) {
    if (count > counts[background]) background = colour;
  }
  double best = 1;
  for (const auto& [colour, count] : counts) best = std::max(best, ContrastRatio(colour, background));
  return best;
}

// The pixels of `image` in `area` darker than mid-grey: the glyphs of dark
// text on a light window.
inline int DarkPixels(const QImage& image, QRect area) {
  area &= image.rect();
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (Luminance(image.pixel(x, y)) < 0.2) ++dark;
    }
  }
  return dark;
}

// The visible please-wait window, if one shows: the dialog holding the label
// "Please Wait . . .".
inline QWidget* PleaseWaitWindow() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    for (const QLabel* label : top->findChildren<QLabel*>()) {
      if (label->text() == QStringLiteral("Please Wait . . .")) return top;
    }
  }
  return nullptr;
}

// Runs `step` every kPollMs from whatever event loop the user-interface
// thread is in meanwhile (a modal dialog's, the message-pumping wait's),
// until it returns true; once `timeoutMs` has passed, `expired` runs instead
// (it ends the wait too). Stops when destroyed.
class CScreenWatch {
 public:
  CScreenWatch(std::function<bool()> step, int timeoutMs, std::function<void()> expired)
      : step_(std::move(step)), expired_(std::move(expired)), deadline_(timeoutMs) {
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

 private:
  void Poll() {
    if (step_()) {
      timer_.stop();
    } else if (deadline_.hasExpired()) {
      timer_.stop();
      expired_();
    }
  }

  std::function<bool()> step_;
  std::function<void()> expired_;
  QDeadlineTimer deadline_;
  QTimer timer_;
};

// Processes events until `condition` holds, for at most `timeoutMs`.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  QEventLoop loop;
  bool met = false;
  CScreenWatch watch([&] { return (met = condition()) ? (loop.quit(), true) : false; }, timeoutMs,
                     [&] { loop.quit(); });
  if (!condition()) loop.exec();
  return met || condition();
}

}  // namespace screentest
