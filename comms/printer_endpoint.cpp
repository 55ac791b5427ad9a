/*
 * Opens a printer's transport: TCP when the endpoint names a port, USB otherwise. When the process
 * has a conversation trace, the transport is created closed. It is then wrapped in a traced
 * transport labelled with its kind and address, and opened through that wrapper.
 */
#include "comms/printer_endpoint.h"

#include <fmt/format.h>

#include "common/text.h"
#include "comms/conversation_trace.h"

namespace orva {

namespace {
std::unique_ptr<common::IPrinterComms> MakeTransport(const PrinterEndpoint& endpoint, bool open) {
    // A port of 0 means USB.
    if (endpoint.tcpPort != 0)
        return std::make_unique<common::TcpPrinterComms>(endpoint.model, endpoint.address, open,
                                                         endpoint.tcpPort);
    return std::make_unique<common::UsbPrinterComms>(endpoint.model, endpoint.address, open);
}

std::string EndpointText(const PrinterEndpoint& endpoint) {
    const std::string address = common::ToUtf8(endpoint.address);
    if (endpoint.tcpPort == 0)
        return address;
    // A TCP endpoint is labelled with its host and port together; a USB endpoint is labelled with
    // its path alone.
    return common::HostPortText(address, endpoint.tcpPort);
}
} // namespace

std::unique_ptr<common::IPrinterComms> OpenPrinterComms(const PrinterEndpoint& endpoint) {
    std::shared_ptr<common::ConversationTrace> trace = common::ProcessConversationTrace();
    // With no trace, the transport opens in its own constructor.
    if (!trace)
        return MakeTransport(endpoint, true);
    // Opened through the trace, so that a failed open is in it too.
    auto traced = std::make_unique<common::TracedPrinterComms>(
        MakeTransport(endpoint, false), std::move(trace),
        endpoint.tcpPort != 0 ? common::TraceTransport::Tcp : common::TraceTransport::Usb,
        EndpointText(endpoint));
    // If Open throws, the wrapper and its transport are destroyed and nothing is returned.
    traced->Open();
    return traced;
}

} // namespace orva
