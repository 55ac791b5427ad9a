// The printer's raw printing port over TCP. The socket is non-blocking and every
// request waits at most its timeout, so a stalled or vanished peer ends in the
// helpers' time-out message rather than a hang.
#include "comms/printer_comms.h"
#include "comms/socket.h"

namespace orva::common {

namespace {
// How long Close drains the peer's last bytes after shutting down our side.
constexpr uint32_t kDrainBudgetMs = 2000;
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
    Close();
    if (started_)
        net::Cleanup();
}

bool TcpPrinterComms::IsOpen() const { return socket_ != net::kInvalidSocket; }

void TcpPrinterComms::Open() {
    Close();
    uint32_t error = 0;
    net::SocketHandle s = net::Connect(address, port_, &error);
    if (s == net::kInvalidSocket)
        throw TmException("OpenSocket for %S failed: %s", address.c_str(),
                          SystemErrorText(error).c_str());
    socket_ = s;
}

void TcpPrinterComms::Close() {
    if (socket_ == net::kInvalidSocket)
        return;
    if (net::ShutdownSend(socket_)) {
        uint8_t scratch[32];
        IClock& c = clock();
        const uint64_t start = c.NowMs();
        for (;;) {
            const uint64_t elapsed = c.NowMs() - start;
            if (elapsed >= kDrainBudgetMs)
                break;
            if (net::WaitReadable(socket_, static_cast<uint32_t>(kDrainBudgetMs - elapsed)) <= 0)
                break;
            int64_t n = net::Recv(socket_, scratch, sizeof scratch);
            if (n == 0 || n == -2)
                break;
        }
    }
    net::Close(socket_);
    socket_ = net::kInvalidSocket;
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
