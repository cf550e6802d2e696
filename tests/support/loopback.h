// Sockets on 127.0.0.1 for the tests, filled by the product's own socket-address
// routines. Each test program that needs a peer binds it here.
#pragma once

#include <cstdint>

#include "common/platform.h"
#include "common/sockaddr.h"

inline constexpr std::uint32_t kLoopback = 0x7f000001u;  // 127.0.0.1

// The local port of a bound socket.
inline std::uint16_t LocalPortOf(SOCKET s) {
  sockaddr_in name;
  socklen_t length = sizeof name;
  getsockname(s, reinterpret_cast<sockaddr*>(&name), &length);
  std::uint32_t address;
  std::uint16_t port;
  UnpackSocketAddress(&name, &address, &port);
  return port;
}

// A socket of this type (SOCK_DGRAM or SOCK_STREAM) bound to address:port, or
// INVALID_SOCKET when the bind fails. Port 0 lets the system pick one; the port
// it got lands in *bound unless bound is null.
inline SOCKET BindLoopback(int type, std::uint16_t port, std::uint16_t* bound = nullptr,
                           std::uint32_t address = kLoopback) {
  SOCKET s = socket(AF_INET, type, 0);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in name;
  FillSocketAddress(address, port, &name);
  if (bind(s, reinterpret_cast<sockaddr*>(&name), kSocketAddressLength) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  if (bound != nullptr) *bound = LocalPortOf(s);
  return s;
}

// A TCP server socket listening on address:port (0: a port the system picks,
// in *bound), or INVALID_SOCKET. It may take a port that an earlier test's
// connection still holds in TIME_WAIT.
inline SOCKET ListenOnLoopback(std::uint16_t port, std::uint16_t* bound = nullptr, int backlog = 8,
                               std::uint32_t address = kLoopback) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in name;
  FillSocketAddress(address, port, &name);
  if (bind(s, reinterpret_cast<sockaddr*>(&name), kSocketAddressLength) != 0 || listen(s, backlog) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  if (bound != nullptr) *bound = LocalPortOf(s);
  return s;
}
