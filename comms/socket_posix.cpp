/*
 * Implements the socket calls on Linux over file descriptors carried in SocketHandle. Every socket
 * handed out is non-blocking: Connect creates it so, and Listen and Accept switch it after setup.
 * Send and Recv therefore report -1 instead of blocking, and callers bound their waits through
 * WaitReadable and WaitWritable, which share one poll helper. Calls cut short by a signal (EINTR)
 * are repeated, and errors are errno values read through LastError right after the failing call.
 */
#include "comms/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/exception.h"
#include "common/text.h"

namespace orva::net {

namespace {
void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Watches a single descriptor; any returned event, POLLERR and POLLHUP included, counts as ready,
// so the caller's next Send or Recv reports the error.
int Wait(SocketHandle s, short events, uint32_t timeoutMs) {
    pollfd p{static_cast<int>(s), events, 0};
    for (;;) {
        // poll takes an int and treats a negative timeout as infinite, so larger budgets are
        // clamped: 0x80000000 ms would wrap negative and wait forever, and becomes 0x7FFFFFFF
        // (about 24.8 days).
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

namespace {
// One address: a non-blocking connect, then a wait for the outcome within the
// budget. 0 on success, else the error.
int ConnectOne(int fd, const addrinfo& a, uint32_t timeoutMs) {
    int r;
    do {
        r = ::connect(fd, a.ai_addr, a.ai_addrlen);
    } while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    // A non-blocking socket reports EINPROGRESS while the handshake runs; any other errno is a
    // final failure for this address.
    if (errno != EINPROGRESS)
        return errno;
    // Writability means the handshake has finished, whether it succeeded or failed; SO_ERROR below
    // tells which.
    const int ready = Wait(fd, POLLOUT, timeoutMs);
    if (ready == 0)
        return ETIMEDOUT;
    if (ready < 0)
        return errno;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return errno;
    return error;
}
} // namespace

SocketHandle Connect(const std::wstring& host, uint16_t port, uint32_t timeoutMs,
                     std::string* error) {
    const auto start = std::chrono::steady_clock::now();
    // getaddrinfo takes a narrow string, so the wide host is converted to UTF-8.
    std::string name = orva::common::ToUtf8(host);
    // "localhost" is always the loopback, even where no hosts file says so.
    if (name == "localhost")
        name = "127.0.0.1";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The port is passed as its decimal text (9100 becomes "9100"), and no service lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list);
    // EAI_SYSTEM means the reason is in errno rather than in the resolver's own code.
    if (resolved != 0 || list == nullptr) {
        *error = "cannot resolve the address: " +
                 std::string(resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved));
        return kInvalidSocket;
    }
    // Starts as a time-out, so a budget spent before any address is tried reports ETIMEDOUT;
    // otherwise it holds the last address's error.
    int last = ETIMEDOUT;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
        // Each address gets only what is left of the one budget: with timeoutMs 5000 and 3200 ms
        // spent on the first address, the second has 1800 ms.
        const uint32_t left = Remaining(start, timeoutMs);
        if (left == 0) {
            last = ETIMEDOUT;
            break;
        }
        // Created non-blocking, so the returned socket already suits the non-blocking Send and
        // Recv without a later fcntl.
        int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            last = errno;
            continue;
        }
        if (a->ai_family == AF_INET6) {
            // An IPv4-mapped address ("::ffff:A.B.C.D") reaches that IPv4 host.
            int off = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        last = ConnectOne(fd, *a, left);
        if (last == 0) {
            ::freeaddrinfo(list);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
    }
    ::freeaddrinfo(list);
    *error = orva::common::SystemErrorText(static_cast<uint32_t>(last));
    return kInvalidSocket;
}

SocketHandle Listen(const std::string& address, uint16_t port, uint32_t* error, int backlog) {
    sockaddr_storage storage{};
    socklen_t size;
    int family;
    // Any colon selects IPv6; inet_pton accepts only numeric text, so a host name yields EINVAL
    // instead of a lookup.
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
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) < 0 || ::listen(fd, backlog) < 0) {
        *error = LastError();
        ::close(fd);
        return kInvalidSocket;
    }
    // Non-blocking so that Accept cannot block if the pending connection goes away between poll
    // and accept4.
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
    // On Linux the accepted socket does not inherit O_NONBLOCK from the listener, hence
    // SetNonBlocking below.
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
        // MSG_NOSIGNAL makes a send to a reset peer fail with EPIPE instead of raising SIGPIPE,
        // which by default ends the process.
        ssize_t n = ::send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    }
}

int64_t UnacknowledgedBytes(SocketHandle s) {
    int queued = 0;
    // SIOCOUTQ gives the bytes still in the TCP send queue, which covers those sent but not yet
    // acknowledged.
    if (::ioctl(static_cast<int>(s), SIOCOUTQ, &queued) < 0)
        return -1;
    return queued;
}

uint32_t PendingError(SocketHandle s) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return static_cast<uint32_t>(errno);
    return static_cast<uint32_t>(error);
}

int64_t Recv(SocketHandle s, uint8_t* buffer, uint64_t length) {
    for (;;) {
        // Returns 0 once the peer has shut down its sending side and everything before that has
        // been read.
        ssize_t n = ::recv(static_cast<int>(s), buffer, length, 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -1 : -2;
    }
}

} // namespace orva::net
