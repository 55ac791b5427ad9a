// Finding the supported printers' device nodes and grouping them into one entry
// per physical printer. Every call reads the device tree afresh.
#pragma once

#include <vector>

#include "devices/device_records.h"
#include "devices/device_tree.h"

namespace orva::common {

// Record readers: the model is decided first; a node with model 0 keeps every
// other field empty.
PQ_DEV_INFO ReadQueueInfo(IDeviceTree& tree, DevInst node);
PRN_DEV_INFO ReadPrinterInfo(IDeviceTree& tree, DevInst node);
USB_DEV_INFO ReadUsbInfo(IDeviceTree& tree, DevInst node, uint32_t interfaceFlags,
                         std::wstring_view devicePath);

class Printers {
public:
    // Each returns the records of supported devices only, in enumeration order;
    // failures to open or walk a device set throw Win32Exception.
    static std::vector<USB_DEV_INFO> GetUsbPrintDevices(IDeviceTree& tree);
    static std::vector<PRN_DEV_INFO> GetPrinters(IDeviceTree& tree);
    static std::vector<PQ_DEV_INFO> GetPrintQueues(IDeviceTree& tree);
    // Groups interfaces, printer nodes and queues by container id. With
    // reenumerateHubs the USB hubs are asked to look for new devices first.
    static TmFullDevList GetAllDevices(IDeviceTree& tree, bool reenumerateHubs);

    // The same on the machine's own device tree.
    static std::vector<USB_DEV_INFO> GetUsbPrintDevices();
    static std::vector<PRN_DEV_INFO> GetPrinters();
    static std::vector<PQ_DEV_INFO> GetPrintQueues();
    static TmFullDevList GetAllDevices(bool reenumerateHubs);
};

} // namespace orva::common
