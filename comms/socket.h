// The few socket calls the TCP transport and the simulator need, each turning
// the platform's error into a code. Sockets are handled in non-blocking mode
// and every wait is bounded.
#pragma once

#include <cstdint>
#include <string>

namespace orva::net {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Windows Sockets start-up and clean-up (no-ops on POSIX).
bool Startup(uint32_t* error);
void Cleanup();

uint32_t LastError();

// The numeric address text, as the printer transport reads it: a "." means IPv4,
// anything else IPv6. Text that does not convert becomes the all-zero address.
SocketHandle Connect(const std::wstring& address, uint16_t port, uint32_t* error);

// Listens on a numeric IPv4 or IPv6 address; port 0 picks a free one.
SocketHandle Listen(const std::string& address, uint16_t port, uint32_t* error);
uint16_t LocalPort(SocketHandle s);
// Waits at most timeoutMs for a connection; kInvalidSocket on time-out.
SocketHandle Accept(SocketHandle listener, uint32_t timeoutMs);

void Close(SocketHandle s);
bool ShutdownSend(SocketHandle s);

// 1 ready, 0 timed out, -1 failed.
int WaitReadable(SocketHandle s, uint32_t timeoutMs);
int WaitWritable(SocketHandle s, uint32_t timeoutMs);

// Non-blocking send and receive: >= 0 bytes moved, -1 would block, -2 failed
// (LastError() has the code).
int64_t Send(SocketHandle s, const uint8_t* data, uint64_t length);
int64_t Recv(SocketHandle s, uint8_t* buffer, uint64_t length);

} // namespace orva::net

namespace orva::net {
// The first numeric address of a host name ("localhost" -> "127.0.0.1"); a
// numeric address comes back as it is. Empty when the name does not resolve.
std::string ResolveNumeric(const std::string& host);
} // namespace orva::net
