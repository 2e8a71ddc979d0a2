#include "app/DisplayCheck.h"

#include <cstdlib>

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

CDisplayEnvironment CurrentDisplayEnvironment() {
  return {Variable("QT_QPA_PLATFORM"), Variable("DISPLAY"), Variable("WAYLAND_DISPLAY")};
}

std::string MissingDisplayText(const CDisplayEnvironment& environment) {
  const std::string& platform = environment.platform;
  const bool x = platform.starts_with("xcb");
  const bool wayland = platform.starts_with("wayland");
  const bool chosen = !platform.empty();
  if (chosen && !x && !wayland) return "";
  if ((x || !chosen) && !environment.display.empty()) return "";
  if ((wayland || !chosen) && !environment.waylandDisplay.empty()) return "";
  const std::string missing = x ? "DISPLAY is not set" : wayland ? "WAYLAND_DISPLAY is not set"
                                                                 : "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return "pellmoor: there is no display to show the window on (" + missing + ").\n"
         "Run it on a desktop or X display, under a virtual X server (xvfb-run -a make run),\n"
         "or, on a server without a display, run the host without its window: tools/headless_host.\n";
}
