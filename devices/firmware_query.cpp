// The inventory's firmware question: one version request on the device's USB
// print interface, outside the printer lock (it does not print).
#include "comms/printer_comms.h"
#include "comms/printer_endpoint.h"
#include "comms/printer_protocol.h"
#include "devices/device_records.h"

namespace orva::common {

void FULL_DEV_ENTRY::QueryFirmwareVersion() {
    try {
        PrinterEndpoint usb;
        usb.model = model;
        usb.address = devicePath;
        // Through OpenPrinterComms, so that a conversation trace sees it too.
        const auto comms = OpenPrinterComms(usb);
        firmwareVersion = common::QueryFirmwareVersion(*comms).Display();
    } catch (const std::exception&) {
        // Any failure (cannot open, short write, no or short reply) reads as
        // "no answer"; the Printers page asks again at its next refresh.
        firmwareVersion = kFirmwareQueryFailed;
    }
}

} // namespace orva::common
