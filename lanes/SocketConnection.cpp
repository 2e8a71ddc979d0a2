#include "lanes/SocketConnection.h"

#include <utility>

namespace lanes {

void CSocketConnection::Attach(platform::CSocket& socket, const platform::CSocketAddress& peer,
                               IConnectionOwner& server, uint64_t id) {
  socket_ = &socket;
  peer_ = peer;
  server_ = &server;
  id_ = id;
}

int CSocketConnection::Send(const void* data, size_t length) {
  quietAfterWait_ = false;
  if (!socket_) return -1;
  return socket_->SendAll(data, length);
}

int CSocketConnection::Receive(char* buffer, size_t size, uint32_t waitMs, platform::CEvent* wake) {
  quietAfterWait_ = false;
  if (!socket_) return -1;
  if (waitMs > 0) {
    switch (socket_->WaitReadable(waitMs, wake)) {
      case platform::FdWait::kReady:
        break;
      case platform::FdWait::kTimeout:
        quietAfterWait_ = true;
        return 0;
      case platform::FdWait::kStopped:
        return 0;
      case platform::FdWait::kError:
        return -1;
    }
  }
  return socket_->Receive(buffer, size);
}

bool CSocketConnection::IsAlive() {
  if (std::exchange(quietAfterWait_, false)) return true;
  return socket_ && socket_->IsAlive();
}

bool CSocketConnection::GoingOffline() const { return server_ && server_->IsGoingOffline(); }

bool CSocketConnection::MarkAnswered() { return server_ && server_->ConnectionAnswered(id_); }

bool CSocketConnection::MarkLoggedIn() { return server_ && server_->ConnectionLoggedIn(id_); }

bool CSocketConnection::Evicted() const { return server_ && server_->ConnectionEvicted(id_); }

}  // namespace lanes
