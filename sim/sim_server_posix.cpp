// The pty transport: the slave side stands in for a /dev/usb/lp* device.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "common/exception.h"
#include "sim/sim_server.h"

namespace orva::sim {

namespace {
class PtyServer final : public SimServer {
public:
    explicit PtyServer(PrinterSimulator& sim) : sim_(sim) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            Fail();
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0)
            Fail();
        slavePath_ = name;
        // Hold the slave open ourselves so clients may come and go without the
        // master seeing a hang-up, and put the line in raw mode: printer bytes
        // are binary.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            Fail();
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        thread_ = std::thread([this] { Run(); });
    }
    ~PtyServer() override {
        Stop();
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
    }
    std::string Endpoint() const override { return slavePath_; }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    [[noreturn]] void Fail() {
        const uint32_t error = static_cast<uint32_t>(errno);
        if (master_ >= 0)
            ::close(master_);
        throw common::Win32Exception(error);
    }

    void Run() {
        std::vector<uint8_t> buffer(64 * 1024);
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            if (r <= 0 || !(p.revents & POLLIN))
                continue;
            ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            Bytes reply = sim_.Feed(buffer.data(), static_cast<size_t>(n));
            size_t sent = 0;
            while (sent < reply.size() && !stop_) {
                ssize_t m = ::write(master_, reply.data() + sent, reply.size() - sent);
                if (m > 0)
                    sent += static_cast<size_t>(m);
                else if (m < 0 && errno != EINTR && errno != EAGAIN)
                    break;
            }
        }
    }

    PrinterSimulator& sim_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
} // namespace

std::unique_ptr<SimServer> StartPtyServer(PrinterSimulator& sim) {
    return std::make_unique<PtyServer>(sim);
}

std::unique_ptr<SimServer> StartPipeServer(PrinterSimulator&, const std::string&) {
    throw common::Exception("Named pipes are a Windows transport");
}

} // namespace orva::sim
