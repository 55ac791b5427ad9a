// Reading a device node's properties, and deciding whether a node belongs to one
// of the supported printer models. None of these throws: a property that cannot
// be read gives the empty result, and a node that gives no model answers 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_tree.h"

namespace orva::common {

// The property's text with its trailing NULs removed (a NUL-separated list keeps
// the NULs between its items); absent when it cannot be read or is 0 bytes.
std::optional<std::wstring> ReadStringProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key);
// True only for a readable 1-byte property that is not 0.
bool ReadBoolProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key);
// All-zero / zero unless the property is exactly 16 / 8 bytes.
GUID ReadGuidProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key);
FILETIME ReadFileTimeProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key);

// The non-empty items of a NUL-separated list, each trimmed of white space; when
// there are none, the whole text trimmed.
std::vector<std::wstring_view> SplitMultiString(std::wstring_view text);

// Vendor and product id from a hardware id such as USB\VID_F0A5&PID_0141&REV_0100:
// product id in the high 16 bits, vendor id in the low 16; 0 when not found.
uint32_t ParseVidPid(std::wstring_view text);

// The model number of a node (0: not a supported device).
int IdentifyUsbModel(IDeviceTree& tree, DevInst node);     // owner of a USB print interface
int IdentifyPrinterModel(IDeviceTree& tree, DevInst node); // setup class Printer
int IdentifyQueueModel(IDeviceTree& tree, DevInst node);   // setup class PrintQueue

// The maker's name as print queues report it.
inline constexpr std::wstring_view kMakerName = L"ORVA";

} // namespace orva::common
