#include "platform/BoundConnect.h"

namespace platform {

ConnectResult ConnectFrom(const CSocketAddress& from, const CSocketAddress& to, uint32_t timeoutMs, CEvent* stop,
                          CSocket& out, int& error) {
  CConnectOptions options;
  options.from = from;
  const ConnectResult result = Connect(to, timeoutMs, stop, out, options);
  error = result == ConnectResult::kConnected ? 0 : out.LastError();
  return result;
}

}  // namespace platform
