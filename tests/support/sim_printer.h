// A simulated printer behind one of the two real channels the program uses: the
// USB stand-in (pty or named pipe) or loopback TCP. Transport, protocol and
// firmware tests run the same cases over both.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "print/send_file.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
#include "tests/support/test_support.h"

namespace orva::test {

enum class Channel { Usb, Tcp };

inline std::string ChannelName(const ::testing::TestParamInfo<Channel>& info) {
    return info.param == Channel::Usb ? "Usb" : "Tcp";
}

struct SimPrinter {
    explicit SimPrinter(Channel channel, sim::SimOptions options = {})
        : channel(channel), sim(options) {
        server = channel == Channel::Usb ? StartUsbStandIn(sim)
                                         : sim::StartTcpServer(sim, "127.0.0.1", 0);
    }
    // How the program reaches it; the lock key is the server's own endpoint
    // (with the port), so printers of tests that run at once never share one.
    PrinterEndpoint Endpoint() const {
        PrinterEndpoint e;
        e.model = sim.options().model;
        const std::string ep = server->Endpoint();
        if (channel == Channel::Usb) {
            e.address = common::FromUtf8(ep);
        } else {
            const auto colon = ep.rfind(':');
            e.address = common::FromUtf8(ep.substr(0, colon));
            e.tcpPort = static_cast<uint16_t>(std::stoi(ep.substr(colon + 1)));
        }
        e.lockKey = common::FromUtf8(ep);
        for (wchar_t& c : e.lockKey) // a kernel object name takes no '\\' after its namespace
            if (c == L'\\')
                c = L'/';
        return e;
    }
    std::unique_ptr<common::IPrinterComms> Open() const { return OpenPrinterComms(Endpoint()); }

    Channel channel;
    sim::PrinterSimulator sim;
    std::unique_ptr<sim::SimServer> server;
};

} // namespace orva::test
