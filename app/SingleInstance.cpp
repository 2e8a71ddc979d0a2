#include "app/SingleInstance.h"

#include <QLockFile>
#include <QString>

CSingleInstance::CSingleInstance(std::string folder)
    : path_(folder + "/" + std::string(kLockName)) {}

CSingleInstance::~CSingleInstance() { Release(); }

bool CSingleInstance::Acquire() {
  if (held_) return true;
  lock_ = std::make_unique<QLockFile>(QString::fromStdString(path_));
  // A live holder is never stale, however long it has run; a dead one is.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    held_ = true;
    lastError_.clear();
    return true;
  }
  switch (lock_->error()) {
    case QLockFile::LockFailedError: lastError_ = "held by another process"; break;
    case QLockFile::PermissionError: lastError_ = "no permission to create " + path_; break;
    default: lastError_ = "cannot create " + path_; break;
  }
  // QLockFile removes the file only when it holds the lock itself.
  lock_.reset();
  return false;
}

void CSingleInstance::Release() {
  if (!held_) return;
  lock_->unlock();
  lock_.reset();
  held_ = false;
}
