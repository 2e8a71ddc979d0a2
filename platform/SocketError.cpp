#include "platform/SocketError.h"

#include <netdb.h>

#include <cerrno>

#include "platform/SystemError.h"

namespace platform {

namespace {

struct ErrnoNumber {
  int error;
  int number;
};

// errno -> Windows Sockets number. The first row of a number is also the
// errno whose text SocketErrorText gives for it.
constexpr ErrnoNumber kErrnoNumbers[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},  // also EWOULDBLOCK, the same value on Linux
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {EPROTO, WSAECONNABORTED},  // a connection that failed before accept took it
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct ResolverText {
  int number;
  const char* text;
};

constexpr ResolverText kResolverTexts[] = {
    {WSAHOST_NOT_FOUND, "Host not found"},
    {WSATRY_AGAIN, "Name server did not answer; try again"},
    {WSANO_RECOVERY, "Name server failure"},
    {WSANO_DATA, "Host has no IPv4 address"},
    {WSASYSCALLFAILURE, "System call failure"},
};

}  // namespace

int SocketErrorOfErrno(int error) {
  if (error == 0) return 0;
  for (const ErrnoNumber& row : kErrnoNumbers) {
    if (row.error == error) return row.number;
  }
  return WSASYSCALLFAILURE;
}

int SocketErrorOfResolver(int result, int savedErrno) {
  switch (result) {
    case 0:
      return 0;
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
    case EAI_MEMORY:
      return WSAENOBUFS;
    case EAI_SYSTEM:
      return savedErrno != 0 ? SocketErrorOfErrno(savedErrno) : WSANO_RECOVERY;
    default:  // EAI_FAIL, EAI_SERVICE, EAI_BADFLAGS, ...
      return WSANO_RECOVERY;
  }
}

std::string SocketErrorText(int socketError) {
  for (const ResolverText& row : kResolverTexts) {
    if (row.number == socketError) return row.text;
  }
  for (const ErrnoNumber& row : kErrnoNumbers) {
    if (row.number == socketError) return SystemErrorText(static_cast<uint32_t>(row.error));
  }
  return "";
}

}  // namespace platform
