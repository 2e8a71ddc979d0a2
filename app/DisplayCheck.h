#pragma once
// Whether the windowed program has a display to show its window on, judged
// from its environment before the toolkit starts: the toolkit ends the
// process with an abort when it finds none, which tells a person at a server
// nothing about what to do instead.
//
// The platform the toolkit is told to use (QT_QPA_PLATFORM) decides: the X
// platform ("xcb") needs DISPLAY, the Wayland one WAYLAND_DISPLAY, no
// platform either of them, and any other platform (offscreen, vnc, ...)
// nothing. A display named but not reachable is left to the toolkit.
//
// Threads: any; it only reads what it is given.

#include <string>

struct CDisplayEnvironment {
  std::string platform;        // QT_QPA_PLATFORM
  std::string display;         // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY
};

// The process's own environment.
CDisplayEnvironment CurrentDisplayEnvironment();

// "" when the window has a display; else what the program says before it
// ends: that there is none and what to do (a display, a virtual X server
// through xvfb-run, or the headless host on a server).
std::string MissingDisplayText(const CDisplayEnvironment& environment);
