// The few socket calls the TCP transport and the simulator need, each turning
// the platform's error into a code. Sockets are handled in non-blocking mode
// and every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orva::net {

// Milliseconds left of a budget that started at `start` (both platforms' connect).
inline uint32_t Remaining(std::chrono::steady_clock::time_point start, uint32_t budgetMs) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return spent >= budgetMs ? 0 : static_cast<uint32_t>(budgetMs - spent);
}

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Windows Sockets start-up (once per process; Cleanup leaves them started)
// and clean-up; no-ops on POSIX.
bool Startup(uint32_t* error);
void Cleanup();

uint32_t LastError();

// Resolves `host` with the system's resolver (numeric IPv4, IPv6 with an optional
// "%scope", or a host name) and connects to its addresses in turn, all within
// timeoutMs. On failure returns kInvalidSocket and puts the reason in *error; a
// host that does not resolve connects nowhere.
SocketHandle Connect(const std::wstring& host, uint16_t port, uint32_t timeoutMs,
                     std::string* error);

// Listens on a numeric IPv4 or IPv6 address; port 0 picks a free one.
SocketHandle Listen(const std::string& address, uint16_t port, uint32_t* error, int backlog = 8);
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

// Bytes sent but not yet acknowledged by the peer; -1 where the system does not
// tell.
int64_t UnacknowledgedBytes(SocketHandle s);
// The socket's pending error (0: none); reading it clears it.
uint32_t PendingError(SocketHandle s);

} // namespace orva::net
