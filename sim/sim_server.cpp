/*
 * Serves a PrinterSimulator over TCP on one background thread that accepts one client at a time.
 * Each received chunk goes to the simulator, and its reply is sent back. When the client stays
 * silent for a poll interval, the simulator's Idle output is sent instead. After each connection
 * the simulator is told the connection ended and, when following is on, the listener moves to the
 * address in the simulator's stored network configuration. Other threads call only Endpoint(), so
 * mutex_ guards endpoint_ alone, and Stop() ends the loops through the atomic stop_.
 */
#include "sim/sim_server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/exception.h"
#include "comms/socket.h"

namespace orva::sim {

namespace {
// The wait slice for accepting, reading and sleeping; it also sets how often Idle output goes out
// on a silent connection.
constexpr uint32_t kPollMs = 50;

class TcpServer final : public SimServer {
public:
    // port_ keeps the bound port, so when FollowConfig listens elsewhere, a server started on port
    // 0 stays on the port first chosen.
    TcpServer(PrinterSimulator& sim, const std::string& host, uint16_t port, bool follow)
        : sim_(sim), host_(host), follow_(follow) {
        uint32_t error = 0;
        // If Listen fails, the startup is undone here, because the destructor does not run when
        // the constructor throws.
        if (!net::Startup(&error))
            throw common::Exception("Sockets cannot start: " + common::SystemErrorText(error));
        listener_ = net::Listen(host, port, &error);
        if (listener_ == net::kInvalidSocket) {
            net::Cleanup();
            throw common::Exception(fmt::format("Cannot listen on {}:{}: {}", host, port,
                                                common::SystemErrorText(error)));
        }
        port_ = net::LocalPort(listener_);
        endpoint_ = EndpointText(host);
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpServer() override {
        Stop();
        // FollowConfig may have left no listener, hence the check.
        if (listener_ != net::kInvalidSocket)
            net::Close(listener_);
        net::Cleanup();
    }
    std::string Endpoint() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return endpoint_;
    }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::string EndpointText(const std::string& host) const {
        return common::HostPortText(host, port_);
    }

    // Between connections, a printer that follows its network configuration
    // listens where the stored configuration puts it: its manual IPv4 address
    // (the same port), nowhere while its LAN or IPv4 is off; with DHCP it keeps
    // the address it has.
    void FollowConfig() {
        // The block: flags (0x02 LAN on, bits 2..3 the IP versions: 0 IPv4
        // only, 1 IPv6 only, 2 both; 0x10 IPv4 by DHCP), then the IPv4 address
        // with its last number first.
        const Bytes c = sim_.networkConfig();
        // For example, 0x02 gives LAN on, IPv4 only and a manual address, and 0x12 gives the same
        // with DHCP. Bits 2..3 equal to 1 (IPv6 only) turn IPv4 off.
        const bool lan = (c[0] & 0x02) != 0, ipv4 = ((c[0] >> 2) & 3) != 1, dhcp = (c[0] & 0x10) != 0;
        std::string want;
        if (lan && ipv4)
            want = dhcp ? host_ : fmt::format("{}.{}.{}.{}", c[4], c[3], c[2], c[1]);
        // The same address with a live listener: nothing to change.
        if (want == host_ && listener_ != net::kInvalidSocket)
            return;
        if (listener_ != net::kInvalidSocket)
            net::Close(listener_);
        listener_ = net::kInvalidSocket;
        host_ = want;
        // An empty want leaves no listener, and so does a failed Listen; Run sleeps while
        // listener_ is invalid.
        if (!want.empty()) {
            uint32_t error = 0;
            listener_ = net::Listen(want, port_, &error);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty endpoint tells callers the printer listens nowhere.
        endpoint_ = listener_ != net::kInvalidSocket ? EndpointText(want) : std::string();
    }

    // Configuration changes happen only here between connections, after the client socket is
    // closed and EndOfConnection has been called, never while a client is served.
    void Run() {
        while (!stop_) {
            if (listener_ == net::kInvalidSocket) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                continue;
            }
            net::SocketHandle client = net::Accept(listener_, kPollMs);
            if (client == net::kInvalidSocket)
                continue;
            if (!sim_.Present()) {
                // A restarting printer: the connection goes as soon as it came.
                net::Close(client);
                continue;
            }
            Serve(client);
            net::Close(client);
            sim_.EndOfConnection();
            if (follow_)
                FollowConfig();
        }
    }

    // Serves one client until it closes, an error or failed send occurs, Stop() is called, or
    // TakeDrop reports a drop after a reply. Each Feed reply is sent in full before the next read.
    void Serve(net::SocketHandle client) {
        std::vector<uint8_t> buffer(256 * 1024);
        while (!stop_) {
            int ready = net::WaitReadable(client, kPollMs);
            if (ready < 0)
                return;
            if (ready == 0) {
                if (!SendAll(client, sim_.Idle()))
                    return;
                continue;
            }
            int64_t n = net::Recv(client, buffer.data(), buffer.size());
            // -1 from Recv is retried rather than treated as the end.
            if (n == -1)
                continue;
            if (n <= 0)
                return; // closed or failed
            if (!SendAll(client, sim_.Feed(buffer.data(), static_cast<size_t>(n))))
                return;
            if (sim_.TakeDrop())
                return; // the printer restarts
        }
    }

    // Returns false only when Send gives -2. A Stop partway through returns true with the reply
    // partly sent, and Serve's loop then ends on stop_.
    bool SendAll(net::SocketHandle client, const Bytes& reply) {
        size_t sent = 0;
        while (sent < reply.size() && !stop_) {
            if (net::WaitWritable(client, kPollMs) <= 0)
                continue;
            int64_t m = net::Send(client, reply.data() + sent, reply.size() - sent);
            if (m == -2)
                return false;
            if (m > 0)
                sent += static_cast<size_t>(m);
        }
        return true;
    }

    PrinterSimulator& sim_;
    net::SocketHandle listener_ = net::kInvalidSocket;
    std::string host_;
    uint16_t port_ = 0;
    bool follow_ = false;
    mutable std::mutex mutex_;
    std::string endpoint_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
} // namespace

std::unique_ptr<SimServer> StartTcpServer(PrinterSimulator& sim, const std::string& host,
                                          uint16_t port, bool followNetworkConfig) {
    return std::make_unique<TcpServer>(sim, host, port, followNetworkConfig);
}

} // namespace orva::sim
