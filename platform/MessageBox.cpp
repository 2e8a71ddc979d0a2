#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex& HookMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

MessageBoxHook& Hook() {
  static MessageBoxHook* hook = new MessageBoxHook();
  return *hook;
}

int DefaultButton(unsigned style) {
  switch (style & 0xF) {
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

int ShowPlatformMessageBox(const std::string& text, unsigned style, unsigned helpId) {
  MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) return hook(text, style, helpId);
  std::fprintf(stderr, "%s\n", text.c_str());
  return DefaultButton(style);
}

}  // namespace platform
