// Connects a PrinterSimulator to a real transport, served on a thread of its own:
// a TCP listener (both platforms), a pty (POSIX; the slave stands in for
// /dev/usb/lp*) or a named pipe (Windows; stands in for the USB print interface).
#pragma once

#include <memory>
#include <string>

#include "sim/simulator.h"

namespace orva::sim {

class SimServer {
public:
    virtual ~SimServer() = default;
    // What a client opens: "127.0.0.1:9100", "/dev/pts/5" or "\\.\pipe\NAME".
    virtual std::string Endpoint() const = 0;
    // Stops serving and joins the thread; the destructor does the same.
    virtual void Stop() = 0;
};

// Throws common::Exception when the address cannot be listened on. Port 0 picks
// a free port (see Endpoint()). With followNetworkConfig the printer moves, after
// the connection that wrote it, to the manual IPv4 address of its stored
// network configuration (same port), and stops listening while its LAN or IPv4
// is off; Endpoint() is then where it listens now (empty: nowhere).
std::unique_ptr<SimServer> StartTcpServer(PrinterSimulator& sim, const std::string& host,
                                          uint16_t port, bool followNetworkConfig = false);

// Only where the platform has them; otherwise they throw common::Exception.
// With a link path, the pty is served behind a symbolic link at that path (the
// endpoint): when the printer restarts, the link goes away and comes back to a
// new pty, as a USB device node does when the printer enumerates again.
std::unique_ptr<SimServer> StartPtyServer(PrinterSimulator& sim, const std::string& linkPath = {});
std::unique_ptr<SimServer> StartPipeServer(PrinterSimulator& sim, const std::string& name);

} // namespace orva::sim
