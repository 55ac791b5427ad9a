// The USB printers Linux knows of, read from sysfs into a device tree: one USB
// node per device that has a printer-class interface (class 07), with that
// interface and its /dev/usb/lp* node. Linux has no printer or queue nodes.
#pragma once

#include <filesystem>

#include "devices/device_tree.h"

namespace orva::common {

// Reads <sysfsRoot>/bus/usb/devices; a root without that folder gives an empty
// tree, a root that does not exist throws Exception. Each printer's container id
// comes from its port path, and the kernel driver bound to its printer
// interface is the USB node's Service.
MemoryDeviceTree LoadSysfsDeviceTree(const std::filesystem::path& sysfsRoot);

} // namespace orva::common
