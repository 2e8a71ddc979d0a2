#pragma once
// The application's wait cursor for the life of the object (a long operation
// on the user-interface thread: the service start and stop, the parameter
// download). Begins and ends are balanced, also when nested.
//
// Threads: the user-interface thread only.

#include <QApplication>

class CWaitCursor {
 public:
  CWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};
