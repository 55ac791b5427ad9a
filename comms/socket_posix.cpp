#include "comms/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace orva::net {

namespace {
void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int Wait(SocketHandle s, short events, uint32_t timeoutMs) {
    pollfd p{static_cast<int>(s), events, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r == 0 ? 0 : 1;
    }
}
} // namespace

bool Startup(uint32_t*) { return true; }
void Cleanup() {}
uint32_t LastError() { return static_cast<uint32_t>(errno); }

SocketHandle Connect(const std::wstring& address, uint16_t port, uint32_t* error) {
    const std::string text = orva::common::ToUtf8(address);
    sockaddr_storage storage{};
    socklen_t size;
    int family;
    if (address.find(L'.') != std::wstring::npos) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        ::inet_pton(AF_INET, text.c_str(), &a->sin_addr);
        size = sizeof *a;
        family = AF_INET;
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        ::inet_pton(AF_INET6, text.c_str(), &a->sin6_addr);
        size = sizeof *a;
        family = AF_INET6;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = LastError();
        return kInvalidSocket;
    }
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), size);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        *error = LastError();
        ::close(fd);
        return kInvalidSocket;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetNonBlocking(fd);
    return fd;
}

SocketHandle Listen(const std::string& address, uint16_t port, uint32_t* error) {
    sockaddr_storage storage{};
    socklen_t size;
    int family;
    if (address.find(':') != std::string::npos) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        if (::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr) != 1) {
            *error = EINVAL;
            return kInvalidSocket;
        }
        size = sizeof *a;
        family = AF_INET6;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        if (::inet_pton(AF_INET, address.c_str(), &a->sin_addr) != 1) {
            *error = EINVAL;
            return kInvalidSocket;
        }
        size = sizeof *a;
        family = AF_INET;
    }
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        *error = LastError();
        return kInvalidSocket;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) < 0 || ::listen(fd, 8) < 0) {
        *error = LastError();
        ::close(fd);
        return kInvalidSocket;
    }
    SetNonBlocking(fd);
    return fd;
}

uint16_t LocalPort(SocketHandle s) {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;
    if (::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&storage), &size) < 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

SocketHandle Accept(SocketHandle listener, uint32_t timeoutMs) {
    if (Wait(listener, POLLIN, timeoutMs) <= 0)
        return kInvalidSocket;
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return kInvalidSocket;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetNonBlocking(fd);
    return fd;
}

void Close(SocketHandle s) {
    if (s != kInvalidSocket)
        ::close(static_cast<int>(s));
}

bool ShutdownSend(SocketHandle s) { return ::shutdown(static_cast<int>(s), SHUT_WR) == 0; }

int WaitReadable(SocketHandle s, uint32_t timeoutMs) { return Wait(s, POLLIN, timeoutMs); }
int WaitWritable(SocketHandle s, uint32_t timeoutMs) { return Wait(s, POLLOUT, timeoutMs); }

int64_t Send(SocketHandle s, const uint8_t* data, uint64_t length) {
    for (;;) {
        ssize_t n = ::send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    }
}

int64_t Recv(SocketHandle s, uint8_t* buffer, uint64_t length) {
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(s), buffer, length, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    }
}

} // namespace orva::net

#include <netdb.h>

namespace orva::net {
std::string ResolveNumeric(const std::string& host) {
    // "localhost" is always the loopback, even where no hosts file says so.
    if (host == "localhost")
        return "127.0.0.1";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    for (addrinfo* a = list; a; a = a->ai_next) {
        const void* src = a->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        if (::inet_ntop(a->ai_family, src, text, sizeof text)) {
            ::freeaddrinfo(list);
            return text;
        }
    }
    ::freeaddrinfo(list);
    return {};
}
} // namespace orva::net
