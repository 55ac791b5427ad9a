// The USB printers Linux knows of, read from sysfs into a device tree: one USB
// node per device that has a printer-class interface (class 07), with that
// interface and its /dev/usb/lp* node. Linux has no printer or queue nodes.
#pragma once

#include <filesystem>

#include "devices/device_tree.h"

namespace orva::common {

// Reads <sysfsRoot>/bus/usb/devices. A missing folder gives an empty tree.
MemoryDeviceTree LoadSysfsDeviceTree(const std::filesystem::path& sysfsRoot);

} // namespace orva::common
