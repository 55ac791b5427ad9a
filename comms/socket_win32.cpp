#include <winsock2.h>
#include <ws2tcpip.h>

#include "comms/socket.h"

namespace orva::net {

namespace {
SOCKET S(SocketHandle s) { return static_cast<SOCKET>(s); }

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}

int Wait(SocketHandle s, bool write, uint32_t timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(S(s), &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(S(s), &errors);
    timeval tv{static_cast<long>(timeoutMs / 1000), static_cast<long>((timeoutMs % 1000) * 1000)};
    int r = select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (r == SOCKET_ERROR)
        return -1;
    return r == 0 ? 0 : 1;
}

bool IsWouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
} // namespace

bool Startup(uint32_t* error) {
    WSADATA data;
    int r = WSAStartup(MAKEWORD(2, 2), &data);
    if (r != 0) {
        *error = static_cast<uint32_t>(r);
        return false;
    }
    return true;
}

void Cleanup() { WSACleanup(); }

uint32_t LastError() { return static_cast<uint32_t>(WSAGetLastError()); }

SocketHandle Connect(const std::wstring& address, uint16_t port, uint32_t* error) {
    sockaddr_storage storage{};
    int size;
    int family;
    if (address.find(L'.') != std::wstring::npos) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        InetPtonW(AF_INET, address.c_str(), &a->sin_addr);
        size = sizeof *a;
        family = AF_INET;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_flowinfo = 0;
        a->sin6_scope_id = 0;
        InetPtonW(AF_INET6, address.c_str(), &a->sin6_addr);
        size = sizeof *a;
        family = AF_INET6;
    }
    SOCKET s = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        *error = LastError();
        return kInvalidSocket;
    }
    if (connect(s, reinterpret_cast<sockaddr*>(&storage), size) == SOCKET_ERROR) {
        *error = LastError();
        closesocket(s);
        return kInvalidSocket;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    SetNonBlocking(s);
    return static_cast<SocketHandle>(s);
}

SocketHandle Listen(const std::string& address, uint16_t port, uint32_t* error) {
    sockaddr_storage storage{};
    int size;
    int family;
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
    if (bind(s, reinterpret_cast<sockaddr*>(&storage), size) == SOCKET_ERROR ||
        listen(s, 8) == SOCKET_ERROR) {
        *error = LastError();
        closesocket(s);
        return kInvalidSocket;
    }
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

bool ShutdownSend(SocketHandle s) { return shutdown(S(s), SD_SEND) == 0; }

int WaitReadable(SocketHandle s, uint32_t timeoutMs) { return Wait(s, false, timeoutMs); }
int WaitWritable(SocketHandle s, uint32_t timeoutMs) { return Wait(s, true, timeoutMs); }

int64_t Send(SocketHandle s, const uint8_t* data, uint64_t length) {
    int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    int n = send(S(s), reinterpret_cast<const char*>(data), chunk, 0);
    if (n != SOCKET_ERROR)
        return n;
    return IsWouldBlock() ? -1 : -2;
}

int64_t Recv(SocketHandle s, uint8_t* buffer, uint64_t length) {
    int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    int n = recv(S(s), reinterpret_cast<char*>(buffer), chunk, 0);
    if (n != SOCKET_ERROR)
        return n;
    return IsWouldBlock() ? -1 : -2;
}

} // namespace orva::net

namespace orva::net {
std::string ResolveNumeric(const std::string& host) {
    // "localhost" is always the loopback, even where no hosts file says so.
    if (host == "localhost")
        return "127.0.0.1";
    uint32_t error = 0;
    if (!Startup(&error))
        return {};
    std::string result;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) == 0 && list != nullptr) {
        char text[INET6_ADDRSTRLEN] = {};
        for (addrinfo* a = list; a && result.empty(); a = a->ai_next) {
            void* src = a->ai_family == AF_INET
                            ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
            if (inet_ntop(a->ai_family, src, text, sizeof text))
                result = text;
        }
        freeaddrinfo(list);
    }
    Cleanup();
    return result;
}
} // namespace orva::net
