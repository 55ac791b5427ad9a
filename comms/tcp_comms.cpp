// The printer's raw printing port over TCP. The socket is non-blocking and every
// request waits at most its timeout, so a stalled or vanished peer ends in the
// helpers' time-out message rather than a hang. Connecting is bounded the same
// way, and Close confirms that the printer took every byte: bytes that sit in
// our socket's buffers when a printer drops the connection are otherwise lost
// without a word.
#include "comms/printer_comms.h"
#include "comms/socket.h"

namespace orva::common {

namespace {
// How long Close drains the peer's last bytes after shutting down our side.
constexpr uint32_t kDrainBudgetMs = 2000;
// How long Close then waits for the printer to acknowledge the last bytes.
constexpr uint32_t kAcknowledgeBudgetMs = 500;
} // namespace

TcpPrinterComms::TcpPrinterComms(int model, std::wstring address, bool open, uint16_t port)
    : IPrinterComms(model, std::move(address)), port_(port), socket_(net::kInvalidSocket) {
    uint32_t error = 0;
    if (!net::Startup(&error))
        throw TmException("WSAStartup failed: %s", SystemErrorText(error).c_str());
    started_ = true;
    if (open)
        Open();
}

TcpPrinterComms::~TcpPrinterComms() {
    try {
        Close();
    } catch (const Exception&) {
        // Whoever needed the outcome called Close; the socket is closed either way.
    }
    if (started_)
        net::Cleanup();
}

bool TcpPrinterComms::IsOpen() const { return socket_ != net::kInvalidSocket; }

void TcpPrinterComms::Open() {
    // A channel being replaced has nothing left to report.
    if (socket_ != net::kInvalidSocket) {
        net::Close(socket_);
        socket_ = net::kInvalidSocket;
    }
    std::string error;
    net::SocketHandle s = net::Connect(address, port_, connectTimeoutMs_, &error);
    if (s == net::kInvalidSocket)
        throw TmException("OpenSocket for %S failed: %s", address.c_str(), error.c_str());
    socket_ = s;
}

void TcpPrinterComms::Close() {
    if (socket_ == net::kInvalidSocket)
        return;
    const net::SocketHandle s = socket_;
    socket_ = net::kInvalidSocket;
    uint32_t failure = 0;
    if (net::ShutdownSend(s)) {
        uint8_t scratch[32];
        IClock& c = clock();
        const uint64_t start = c.NowMs();
        for (;;) {
            const uint64_t elapsed = c.NowMs() - start;
            if (elapsed >= kDrainBudgetMs)
                break;
            if (net::WaitReadable(s, static_cast<uint32_t>(kDrainBudgetMs - elapsed)) <= 0)
                break;
            const int64_t n = net::Recv(s, scratch, sizeof scratch);
            if (n == 0)
                break;
            if (n == -2) {
                failure = net::LastError(); // reset: the printer refused what was still on its way
                break;
            }
        }
    } else {
        failure = net::LastError();
    }
    if (failure == 0)
        failure = net::PendingError(s);
    // The printer ended its side (or the drain ran out); every byte we sent must
    // have been acknowledged by now.
    const int64_t unacknowledged = failure == 0 ? WaitForAcknowledgement(s) : 0;
    net::Close(s);
    if (failure != 0)
        throw TmException("Socket close error: %s", SystemErrorText(failure).c_str());
    if (unacknowledged > 0)
        throw TmException("Socket close error: the printer did not take the last %llu bytes",
                          static_cast<unsigned long long>(unacknowledged));
}

int64_t TcpPrinterComms::WaitForAcknowledgement(intptr_t s) {
    IClock& c = clock();
    const uint64_t start = c.NowMs();
    for (;;) {
        const int64_t queued = net::UnacknowledgedBytes(s);
        if (queued <= 0 || c.NowMs() - start >= kAcknowledgeBudgetMs)
            return queued;
        c.SleepMs(10);
    }
}

uint64_t TcpPrinterComms::Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) {
    if (socket_ == net::kInvalidSocket || data == nullptr || length == 0)
        return 0;
    // Try at once; wait for room only when the socket's buffer is full.
    int64_t n = net::Send(socket_, data, length);
    if (n == -1) {
        const int ready = net::WaitWritable(socket_, timeoutMs);
        if (ready == 0)
            return 0; // nothing moved within the timeout; the helper's budget decides
        n = ready < 0 ? -2 : net::Send(socket_, data, length);
        if (n == -1)
            return 0;
    }
    if (n < 0)
        throw TmException("Socket send error: %s", SystemErrorText(net::LastError()).c_str());
    return static_cast<uint64_t>(n);
}

uint64_t TcpPrinterComms::Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) {
    if (socket_ == net::kInvalidSocket || buffer == nullptr || length == 0)
        return 0;
    int ready = net::WaitReadable(socket_, timeoutMs);
    if (ready == 0)
        return 0;
    int64_t n = ready < 0 ? -2 : net::Recv(socket_, buffer, length);
    if (n == -1)
        return 0;
    if (n == 0)
        throw TmException("Attempt to read closed socket");
    if (n < 0)
        throw TmException("Socket recv error: %s", SystemErrorText(net::LastError()).c_str());
    return static_cast<uint64_t>(n);
}

} // namespace orva::common
