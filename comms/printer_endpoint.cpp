#include "comms/printer_endpoint.h"

namespace orva {

std::unique_ptr<common::IPrinterComms> OpenPrinterComms(const PrinterEndpoint& endpoint) {
    if (endpoint.tcpPort != 0)
        return std::make_unique<common::TcpPrinterComms>(endpoint.model, endpoint.address, true,
                                                         endpoint.tcpPort);
    return std::make_unique<common::UsbPrinterComms>(endpoint.model, endpoint.address, true);
}

} // namespace orva
