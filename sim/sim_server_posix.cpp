// The pty transport: the slave side stands in for a /dev/usb/lp* device.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/exception.h"
#include "sim/sim_server.h"

namespace orva::sim {

namespace {
// Serves a PrinterSimulator through a pseudo-terminal. The simulator side reads and writes the
// master, clients open the slave path or the link to it, and a printer restart replaces the whole
// pty.
class PtyServer final : public SimServer {
public:
    // If OpenPty fails, Fail closes whatever was opened and throws, so the thread starts only once
    // a pty exists.
    PtyServer(PrinterSimulator& sim, std::string linkPath) : sim_(sim), linkPath_(std::move(linkPath)) {
        if (!OpenPty())
            Fail();
        thread_ = std::thread([this] { Run(); });
    }
    ~PtyServer() override {
        Stop();
        ClosePty();
    }
    // Locked because Restart rewrites slavePath_ from the serving thread.
    std::string Endpoint() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return linkPath_.empty() ? slavePath_ : linkPath_;
    }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    [[noreturn]] void Fail() {
        // errno is read before ClosePty, whose calls may change it.
        const uint32_t error = static_cast<uint32_t>(errno);
        ClosePty();
        throw common::Win32Exception(error);
    }

    bool OpenPty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must both succeed before the slave can be opened by its name.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return false;
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0)
            return false;
        // Hold the slave open ourselves so clients may come and go without the
        // master seeing a hang-up, and put the line in raw mode: printer bytes
        // are binary.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0)
            return false;
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        std::lock_guard<std::mutex> lock(mutex_);
        slavePath_ = name;
        if (!linkPath_.empty()) {
            ::unlink(linkPath_.c_str());
            if (::symlink(name, linkPath_.c_str()) != 0)
                return false;
        }
        return true;
    }

    // Removes the link first, so clients cannot reach the pty while it goes away. Both descriptors
    // are left at -1, so a later call only unlinks again.
    void ClosePty() {
        if (!linkPath_.empty())
            ::unlink(linkPath_.c_str());
        if (slave_ >= 0)
            ::close(slave_);
        if (master_ >= 0)
            ::close(master_);
        slave_ = master_ = -1;
    }

    // The printer restarts: its device goes (a client's open channel fails at
    // once) and a new one appears when the simulator is back.
    void Restart() {
        ClosePty();
        // Checks every 10 ms until the simulator is present again, or Stop is called.
        while (!stop_ && !sim_.Present())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sim_.EndOfConnection();
        // If no new pty can be made, everything is closed, and Run sleeps while master_ is -1.
        if (!stop_ && !OpenPty())
            ClosePty();
    }

    // Writes the whole reply to the master, retrying on EINTR and EAGAIN; any other error drops
    // the rest of the reply.
    void Send(const Bytes& reply) {
        size_t sent = 0;
        while (sent < reply.size() && !stop_) {
            ssize_t m = ::write(master_, reply.data() + sent, reply.size() - sent);
            if (m > 0)
                sent += static_cast<size_t>(m);
            else if (m < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
    }

    void Run() {
        std::vector<uint8_t> buffer(64 * 1024);
        while (!stop_) {
            if (master_ < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            pollfd p{master_, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            // A 50 ms silence on the master sends the simulator's Idle output.
            if (r == 0)
                Send(sim_.Idle());
            // Errors, timeouts and events other than readable input just poll again.
            if (r <= 0 || !(p.revents & POLLIN))
                continue;
            ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n <= 0)
                continue;
            Send(sim_.Feed(buffer.data(), static_cast<size_t>(n)));
            // A drop reported after the reply replaces the pty, so a client's open channel fails.
            if (sim_.TakeDrop())
                Restart();
        }
    }

    PrinterSimulator& sim_;
    std::string linkPath_;
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
} // namespace

std::unique_ptr<SimServer> StartPtyServer(PrinterSimulator& sim, const std::string& linkPath) {
    return std::make_unique<PtyServer>(sim, linkPath);
}

// Fits the shared interface on a platform without named pipes: it throws every time.
std::unique_ptr<SimServer> StartPipeServer(PrinterSimulator&, const std::string&) {
    throw common::Exception("Named pipes are a Windows transport");
}

} // namespace orva::sim
