/*
 * Implements the same socket calls with Windows Sockets, carrying each SOCKET inside a
 * SocketHandle and casting it back through S. Startup must succeed before any other call, and it
 * starts Windows Sockets only once for the whole process. Sockets handed out are switched to
 * non-blocking mode with FIONBIO. Every wait is a select bounded by a timeval, with the socket
 * also placed in the exception set, and errors come from WSAGetLastError read right after the
 * failing call.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>

#include "common/exception.h"
#include "comms/socket.h"

namespace orva::net {

namespace {
SOCKET S(SocketHandle s) {
    return static_cast<SOCKET>(s);
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

// The socket sits in both the requested set and the exception set, so an exceptional condition
// also ends the wait as ready; the caller's next Send or Recv then reports it.
int Wait(SocketHandle s, bool write, uint32_t timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(S(s), &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(S(s), &errors);
    // Splits the budget into seconds and microseconds: 2500 ms becomes {2, 500000}.
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    // Windows select ignores its first argument; a null set leaves that direction unwatched.
    int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (r == SOCKET_ERROR)
        return -1;
    return r == 0 ? 0 : 1;
}

bool IsWouldBlock() {
    // Reads the thread's last Windows Sockets error, so it must run before any other socket call
    // on the thread.
    return WSAGetLastError() == WSAEWOULDBLOCK;
}
} // namespace

// Windows Sockets start once for the whole process and stay started. The
// conversations run on many threads at once (network printers are asked in
// parallel); a start-up count that one thread's clean-up takes to zero ends
// every socket of the process, and under Wine concurrent start-ups and
// clean-ups even hang. The system ends the sockets when the process exits.
bool Startup(uint32_t* error) {
    // A function-local static is initialised once even when threads race to it, so WSAStartup runs
    // exactly once; a failed start-up returns the same code on every later call and is never
    // retried.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        *error = static_cast<uint32_t>(started);
        return false;
    }
    return true;
}

void Cleanup() {}

uint32_t LastError() {
    return static_cast<uint32_t>(WSAGetLastError());
}

namespace {
// One address: a non-blocking connect, then a wait for the outcome within the
// budget (a refused connect shows in the error set). 0 on success, else the
// socket error.
int ConnectOne(SOCKET s, const ADDRINFOW& a, uint32_t timeoutMs) {
    if (connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) == 0)
        return 0;
    // A non-blocking connect still in progress reports WSAEWOULDBLOCK here.
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return WSAGetLastError();
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(s, &writable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    // On success the outcome shows as writable; on failure it shows in the exception set.
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == SOCKET_ERROR)
        return WSAGetLastError();
    if (r == 0)
        return WSAETIMEDOUT;
    int error = 0;
    int size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == SOCKET_ERROR)
        return WSAGetLastError();
    // When the exception set fired but SO_ERROR is still 0, the connect is reported as refused
    // rather than as a success.
    if (error == 0 && FD_ISSET(s, &failed))
        error = WSAECONNREFUSED;
    return error;
}
} // namespace

SocketHandle Connect(const std::wstring& host, uint16_t port, uint32_t timeoutMs,
                     std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    // "localhost" is always the loopback, even where no hosts file says so.
    const std::wstring name = host == L"localhost" ? std::wstring(L"127.0.0.1") : host;
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* list = nullptr;
    const std::wstring service = std::to_wstring(port);
    const int resolved = GetAddrInfoW(name.c_str(), service.c_str(), &hints, &list);
    if (resolved != 0 || list == nullptr) {
        *error = "cannot resolve the address: " +
                 orva::common::SystemErrorText(static_cast<uint32_t>(resolved));
        return kInvalidSocket;
    }
    int last = WSAETIMEDOUT;
    for (ADDRINFOW* a = list; a != nullptr; a = a->ai_next) {
        const uint32_t left = Remaining(start, timeoutMs);
        if (left == 0) {
            last = WSAETIMEDOUT;
            break;
        }
        // Created blocking; SetNonBlocking below must run before connect, or connect would block
        // past the budget instead of returning WSAEWOULDBLOCK.
        SOCKET s = socket(a->ai_family, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) {
            last = WSAGetLastError();
            continue;
        }
        if (a->ai_family == AF_INET6) {
            // An IPv4-mapped address ("::ffff:A.B.C.D") reaches that IPv4 host.
            DWORD off = 0;
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off),
                       sizeof off);
        }
        SetNonBlocking(s);
        last = ConnectOne(s, *a, left);
        if (last == 0) {
            FreeAddrInfoW(list);
            // TCP_NODELAY sends small writes at once instead of holding them back to coalesce
            // them.
            BOOL one = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
            return static_cast<SocketHandle>(s);
        }
        closesocket(s);
    }
    FreeAddrInfoW(list);
    *error = orva::common::SystemErrorText(static_cast<uint32_t>(last));
    return kInvalidSocket;
}

SocketHandle Listen(const std::string& address, uint16_t port, uint32_t* error, int backlog) {
    sockaddr_storage storage{};
    int size;
    int family;
    // A colon selects IPv6; inet_pton accepts only numeric addresses, so a host name fails with
    // WSAEINVAL.
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) {
            *error = WSAEINVAL;
            return kInvalidSocket;
        }
        size = sizeof *a;
        family = AF_INET6;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) {
            *error = WSAEINVAL;
            return kInvalidSocket;
        }
        size = sizeof *a;
        family = AF_INET;
    }
    SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = LastError();
        return kInvalidSocket;
    }
    // Binding port 0 lets the system choose the port, which LocalPort then reads through
    // getsockname.
    if (bind(s, reinterpret_cast<sockaddr*>(&storage), size) == SOCKET_ERROR ||
        listen(s, backlog) == SOCKET_ERROR) {
        *error = LastError();
        closesocket(s);
        return kInvalidSocket;
    }
    // Non-blocking so that Accept cannot block if the connection seen by select is gone by the
    // time accept runs.
    SetNonBlocking(s);
    return static_cast<SocketHandle>(s);
}

uint16_t LocalPort(SocketHandle s) {
    sockaddr_storage storage{};
    int size = sizeof storage;
    if (getsockname(S(s), reinterpret_cast<sockaddr*>(&storage), &size) == SOCKET_ERROR)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

SocketHandle Accept(SocketHandle listener, uint32_t timeoutMs) {
    if (Wait(listener, false, timeoutMs) <= 0)
        return kInvalidSocket;
    SOCKET s = accept(S(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return kInvalidSocket;
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    SetNonBlocking(s);
    return static_cast<SocketHandle>(s);
}

void Close(SocketHandle s) {
    if (s != kInvalidSocket)
        closesocket(S(s));
}

bool ShutdownSend(SocketHandle s) {
    // SD_SEND ends our stream while the receive side stays open, so the caller can still drain the
    // peer's last bytes.
    return shutdown(S(s), SD_SEND) == 0;
}

int WaitReadable(SocketHandle s, uint32_t timeoutMs) {
    return Wait(s, false, timeoutMs);
}
int WaitWritable(SocketHandle s, uint32_t timeoutMs) {
    return Wait(s, true, timeoutMs);
}

int64_t Send(SocketHandle s, const uint8_t* data, uint64_t length) {
    // send takes an int length, so one call moves at most 0x7FFFFFFF bytes: for a 3 GiB buffer
    // (0xC0000000) it returns a partial count and leaves the rest for another call.
    int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    int n = send(S(s), reinterpret_cast<const char*>(data), chunk, 0);
    if (n != SOCKET_ERROR)
        return n;
    return IsWouldBlock() ? -1 : -2;
}

// Windows keeps the count of unacknowledged bytes to itself (the call that
// tells is missing from older systems and from Wine); a reset still shows as
// the pending error or in the last receive.
int64_t UnacknowledgedBytes(SocketHandle) {
    return -1;
}

uint32_t PendingError(SocketHandle s) {
    int error = 0;
    int size = sizeof error;
    if (getsockopt(S(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) ==
        SOCKET_ERROR)
        return LastError();
    return static_cast<uint32_t>(error);
}

int64_t Recv(SocketHandle s, uint8_t* buffer, uint64_t length) {
    // Uses the same int clamp as Send; a return of 0 means the peer has ended its sending side.
    int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    int n = recv(S(s), reinterpret_cast<char*>(buffer), chunk, 0);
    if (n != SOCKET_ERROR)
        return n;
    return IsWouldBlock() ? -1 : -2;
}

} // namespace orva::net
