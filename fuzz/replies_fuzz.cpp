// What the program reads from outside besides files: the printer's replies
// (status block, firmware version, network configuration) and the device ids
// the device tree reports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "comms/printer_protocol.h"
#include "comms/printer_status.h"
#include "devices/device_properties.h"

using namespace orva::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 34) {
        const FirmwareVersion v = DecodeFirmwareVersion(data);
        (void)v.Display();
        (void)FirmwareModeOf(data);
    }
    if (size >= 70 || size == 32) {
        const StatusBlock block = StatusBlock::FromReply(data, size >= 70 ? 70 : 32);
        (void)block.sku();
        (void)block.error();
        (void)block.status();
    }
    if (size >= kNetworkConfigSize) {
        const NetworkConfig config = NetworkConfig::Decode(data);
        (void)config.Encode();
    }
    // Device ids: every two bytes one UTF-16 unit, NULs included.
    std::wstring text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    (void)ParseVidPid(text);
    for (std::wstring_view piece : SplitMultiString(text))
        (void)piece.size();
    return 0;
}
