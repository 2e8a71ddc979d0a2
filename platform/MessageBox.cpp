#include "platform/MessageBox.h"

#include <cstdio>

#include "platform/Mutex.h"

namespace platform {

namespace {

struct CHookSlot {
  CMutex mutex;
  MessageBoxHook hook GUARDED_BY(mutex);
};

// Never destroyed: a message box may be asked for while the process exits.
CHookSlot& Slot() {
  static CHookSlot* slot = new CHookSlot();
  return *slot;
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
  CHookSlot& slot = Slot();
  CLock lock(slot.mutex);
  slot.hook = std::move(hook);
}

int ShowPlatformMessageBox(const std::string& text, unsigned style, unsigned helpId) {
  CHookSlot& slot = Slot();
  MessageBoxHook hook;
  {
    CLock lock(slot.mutex);
    hook = slot.hook;
  }
  if (hook) return hook(text, style, helpId);
  std::fprintf(stderr, "%s\n", text.c_str());
  return DefaultButton(style);
}

}  // namespace platform
