/*
 * Defines the property keys and class ids the enumeration code asks for, and MemoryDeviceTree, an
 * IDeviceTree held entirely in memory. Nodes are numbered from 1 in AddNode order, so a DevInst of
 * 0 or past the end names no node; properties are stored per node as raw bytes keyed by the key's
 * GUID text and property id. The Set helpers encode values the way the readers expect them back:
 * strings as little-endian UTF-16 with a terminating NUL, multi-strings with one extra. Walks
 * visit nodes and interfaces in insertion order and stop when the callback returns false;
 * Reenumerate only records the node.
 */
#include "devices/device_tree.h"

#include <cstring>

#include <fmt/xchar.h>

#include "common/text.h"

namespace orva::common {

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Uppercase hex in braces with fixed widths, so a GUID always gives the same text; a Data1 of 1
// starts "{00000001-".
std::wstring GuidText(const GUID& g) {
    return fmt::format(L"{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                       static_cast<uint32_t>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                       g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

namespace {
constexpr GUID kDevPropName{0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
constexpr GUID kDevPropDevice{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}};
constexpr GUID kDevPropInstance{0x78C34FC8, 0x104A, 0x4ACA, {0x9E, 0xA4, 0x52, 0x4D, 0x52, 0x99, 0x6E, 0x57}};
constexpr GUID kDevPropRelations{0x4340A6C5, 0x93FA, 0x4706, {0x97, 0x2C, 0x7B, 0x64, 0x80, 0x08, 0xA5, 0xA7}};
constexpr GUID kDevPropContainer{0x8C7ED206, 0x3F8A, 0x4827, {0xB3, 0xAB, 0xAE, 0x9E, 0x1F, 0xAE, 0xFC, 0x6C}};
constexpr GUID kDevPropBus{0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}};
constexpr GUID kDevPropDriver{0xA8B865DD, 0x2E3D, 0x4094, {0xAD, 0x97, 0xE5, 0x93, 0xA7, 0x0C, 0x75, 0xD6}};
constexpr GUID kDevPropDrvPkg{0xCF73BB51, 0x3ABF, 0x44A2, {0x85, 0xE0, 0x9A, 0x3D, 0xC7, 0xA1, 0x21, 0x32}};
} // namespace

namespace devpkey {
const DevPropKey Name{kDevPropName, 10};
const DevPropKey DeviceDesc{kDevPropDevice, 2};
const DevPropKey HardwareIds{kDevPropDevice, 3};
const DevPropKey Service{kDevPropDevice, 6};
const DevPropKey Class{kDevPropDevice, 9};
const DevPropKey Manufacturer{kDevPropDevice, 13};
const DevPropKey InstanceId{kDevPropInstance, 256};
const DevPropKey Parent{kDevPropRelations, 8};
const DevPropKey ContainerId{kDevPropContainer, 2};
const DevPropKey BusReportedDeviceDesc{kDevPropBus, 4};
const DevPropKey IsPresent{kDevPropBus, 5};
const DevPropKey HasProblem{kDevPropBus, 6};
const DevPropKey DriverDate{kDevPropDriver, 2};
const DevPropKey DriverVersion{kDevPropDriver, 3};
const DevPropKey DriverDesc{kDevPropDriver, 4};
const DevPropKey MatchingDeviceId{kDevPropDriver, 8};
const DevPropKey DrvPkgModel{kDevPropDrvPkg, 2};
} // namespace devpkey

namespace devclass {
const GUID Usb{0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID UsbPrintInterface{0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
const GUID Printer{0x4D36E979, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID PrintQueue{0x1ED2BBF9, 0x11F0, 0x4084, {0xB2, 0x1F, 0xAD, 0x83, 0xA8, 0xE6, 0xDC, 0xDC}};
} // namespace devclass

namespace {
// Two keys map to the same property only when both the GUID text and the id are equal.
std::pair<std::wstring, uint32_t> KeyOf(const DevPropKey& key) { return {GuidText(key.fmtid), key.pid}; }

std::vector<uint8_t> Utf16Bytes(std::u16string_view units) {
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t u : units) {
        bytes.push_back(static_cast<uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}
} // namespace

DevInst MemoryDeviceTree::AddNode(const GUID& setupClass, uint32_t status) {
    Node node;
    node.setupClass = setupClass;
    node.status = status;
    nodes_.push_back(std::move(node));
    // Returns the new size, which is index + 1, so the first node is 1 and 0 never names a node.
    return static_cast<DevInst>(nodes_.size());
}

void MemoryDeviceTree::AddInterface(const GUID& interfaceClass, DevInst owner, uint32_t flags,
                                    std::wstring path) {
    interfaces_.push_back({interfaceClass, owner, flags, std::move(path)});
}

void MemoryDeviceTree::SetRaw(DevInst node, const DevPropKey& key, std::vector<uint8_t> bytes) {
    // Properties for a node that does not exist are dropped without error.
    if (node == 0 || node > nodes_.size())
        return;
    // Setting the same key again replaces the earlier bytes.
    nodes_[node - 1].properties[KeyOf(key)] = std::move(bytes);
}

void MemoryDeviceTree::SetString(DevInst node, const DevPropKey& key, std::wstring_view text) {
    std::u16string units = ToUtf16(text);
    // The terminator is stored as ReadStringProperty expects to strip it: "AB" becomes the 6 bytes
    // 41 00 42 00 00 00.
    units.push_back(u'\0');
    SetRaw(node, key, Utf16Bytes(units));
}

void MemoryDeviceTree::SetMultiString(DevInst node, const DevPropKey& key,
                                      const std::vector<std::wstring>& items) {
    std::u16string units;
    for (const std::wstring& item : items) {
        units += ToUtf16(item);
        units.push_back(u'\0');
    }
    // The extra NUL ends the list: {"A", "B"} becomes A\0B\0\0, 10 bytes.
    units.push_back(u'\0');
    SetRaw(node, key, Utf16Bytes(units));
}

void MemoryDeviceTree::SetBool(DevInst node, const DevPropKey& key, bool value) {
    // DEVPROP_BOOLEAN: one byte, 0xFF for true.
    SetRaw(node, key, {static_cast<uint8_t>(value ? 0xFF : 0x00)});
}

// The GUID's in-memory bytes are stored as they are, which is what ReadGuidProperty copies back.
void MemoryDeviceTree::SetGuid(DevInst node, const DevPropKey& key, const GUID& value) {
    std::vector<uint8_t> bytes(sizeof(GUID));
    std::memcpy(bytes.data(), &value, sizeof(GUID));
    SetRaw(node, key, std::move(bytes));
}

void MemoryDeviceTree::SetFileTime(DevInst node, const DevPropKey& key, const FILETIME& value) {
    std::vector<uint8_t> bytes(sizeof(FILETIME));
    std::memcpy(bytes.data(), &value, sizeof(FILETIME));
    SetRaw(node, key, std::move(bytes));
}

const MemoryDeviceTree::Node* MemoryDeviceTree::Find(DevInst node) const {
    if (node == 0 || node > nodes_.size())
        return nullptr;
    return &nodes_[node - 1];
}

void MemoryDeviceTree::ForEachDevice(const GUID& setupClass, const DeviceCallback& callback) {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!SameGuid(nodes_[i].setupClass, setupClass))
            continue;
        // The DevInst handed out is i + 1, matching the numbering AddNode returns.
        if (!callback(DEVINFO_ENTRY{nodes_[i].setupClass, static_cast<DevInst>(i + 1)}))
            return;
    }
}

void MemoryDeviceTree::ForEachInterface(const GUID& interfaceClass,
                                        const InterfaceCallback& callback) {
    for (const Interface& i : interfaces_) {
        if (!SameGuid(i.interfaceClass, interfaceClass))
            continue;
        // A false from the callback ends the walk at once.
        if (!callback(i.owner, i.flags, i.path))
            return;
    }
}

bool MemoryDeviceTree::GetProperty(DevInst node, const DevPropKey& key, uint8_t* buffer,
                                   uint32_t& size) {
    const Node* n = Find(node);
    // An unknown node and an unknown key both answer false with a size of 0.
    if (n == nullptr) {
        size = 0;
        return false;
    }
    auto it = n->properties.find(KeyOf(key));
    if (it == n->properties.end()) {
        size = 0;
        return false;
    }
    const std::vector<uint8_t>& value = it->second;
    // A null or too small buffer copies nothing but still reports the needed size; a 10-byte value
    // asked with size 6 sets size to 10 and returns false, which is the probe ReadStringProperty
    // relies on.
    const bool fits = buffer != nullptr && size >= value.size();
    // memcpy is skipped for an empty value, whose data pointer may be null.
    if (fits && !value.empty())
        std::memcpy(buffer, value.data(), value.size());
    size = static_cast<uint32_t>(value.size());
    return fits;
}

uint32_t MemoryDeviceTree::NodeStatus(DevInst node) {
    const Node* n = Find(node);
    // An unknown node reports status 0.
    return n ? n->status : 0;
}

// Nothing in the tree changes; callers can only inspect reenumerated_ afterwards.
void MemoryDeviceTree::Reenumerate(DevInst node) { reenumerated_.push_back(node); }

} // namespace orva::common
