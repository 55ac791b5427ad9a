#include "sim/sim_server.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "common/exception.h"
#include "comms/socket.h"

namespace orva::sim {

namespace {
constexpr uint32_t kPollMs = 50;

class TcpServer final : public SimServer {
public:
    TcpServer(PrinterSimulator& sim, const std::string& host, uint16_t port) : sim_(sim) {
        uint32_t error = 0;
        if (!net::Startup(&error))
            throw common::Exception("Sockets cannot start: " + common::SystemErrorText(error));
        listener_ = net::Listen(host, port, &error);
        if (listener_ == net::kInvalidSocket) {
            net::Cleanup();
            throw common::Exception(fmt::format("Cannot listen on {}:{}: {}", host, port,
                                                common::SystemErrorText(error)));
        }
        const bool v6 = host.find(':') != std::string::npos;
        endpoint_ = v6 ? fmt::format("[{}]:{}", host, net::LocalPort(listener_))
                       : fmt::format("{}:{}", host, net::LocalPort(listener_));
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpServer() override {
        Stop();
        net::Close(listener_);
        net::Cleanup();
    }
    std::string Endpoint() const override { return endpoint_; }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run() {
        while (!stop_) {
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
        }
    }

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
    std::string endpoint_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
} // namespace

std::unique_ptr<SimServer> StartTcpServer(PrinterSimulator& sim, const std::string& host,
                                          uint16_t port) {
    return std::make_unique<TcpServer>(sim, host, port);
}

} // namespace orva::sim
