// The device tree as the inventory sees it: sets of device nodes by setup class,
// device interfaces by interface class, and each node's properties as raw bytes.
// Windows answers from SetupAPI and the Configuration Manager; Linux from sysfs;
// tests from a tree built in memory. The grouping and identification logic on top
// of it is the same everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/win_types.h"

namespace orva::common {

// A device node handle (the Configuration Manager's DEVINST).
using DevInst = uint32_t;

// A device property key: format GUID and property id (the system's DEVPROPKEY).
struct DevPropKey {
    GUID fmtid;
    uint32_t pid;
};

bool SameGuid(const GUID& a, const GUID& b);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::wstring GuidText(const GUID& guid);

// The property keys the inventory reads.
namespace devpkey {
extern const DevPropKey Name;
extern const DevPropKey DeviceDesc;
extern const DevPropKey HardwareIds;
extern const DevPropKey Service;
extern const DevPropKey Class;
extern const DevPropKey Manufacturer;
extern const DevPropKey InstanceId;
extern const DevPropKey Parent;
extern const DevPropKey ContainerId;
extern const DevPropKey BusReportedDeviceDesc;
extern const DevPropKey IsPresent;
extern const DevPropKey HasProblem;
extern const DevPropKey DriverDate;
extern const DevPropKey DriverVersion;
extern const DevPropKey DriverDesc;
extern const DevPropKey MatchingDeviceId;
extern const DevPropKey DrvPkgModel;
} // namespace devpkey

// Setup classes and the USB print interface class.
namespace devclass {
extern const GUID Usb;
extern const GUID UsbPrintInterface;
extern const GUID Printer;
extern const GUID PrintQueue;
} // namespace devclass

// What a device enumeration hands to its callback.
struct DEVINFO_ENTRY {
    GUID classGuid;
    DevInst devInst;
};

// Returning false stops an enumeration early.
using DeviceCallback = std::function<bool(const DEVINFO_ENTRY&)>;
// The interface's owner node, the interface's flags (SPINT_*) and its path.
using InterfaceCallback = std::function<bool(DevInst owner, uint32_t flags, std::wstring_view path)>;

class IDeviceTree {
public:
    virtual ~IDeviceTree() = default;

    // Every device of a setup class, present or not, in index order. Throws
    // Win32Exception when the set cannot be opened or walked.
    virtual void ForEachDevice(const GUID& setupClass, const DeviceCallback& callback) = 0;
    // Every device interface of an interface class, present or not, in index order.
    virtual void ForEachInterface(const GUID& interfaceClass, const InterfaceCallback& callback) = 0;

    // Reads a property the way CM_Get_DevNode_PropertyW does: `size` is the
    // buffer's size in bytes on entry and the property's size on return; true
    // only when the property exists and fitted (buffer may be null with size 0).
    virtual bool GetProperty(DevInst node, const DevPropKey& key, uint8_t* buffer,
                             uint32_t& size) = 0;
    // The node's status flags (DN_*); 0 when they cannot be read.
    virtual uint32_t NodeStatus(DevInst node) = 0;
    // Asks the system to look for new devices below the node; does not wait.
    virtual void Reenumerate(DevInst node) = 0;
};

// The machine's own device tree: SetupAPI on Windows, sysfs on Linux.
std::unique_ptr<IDeviceTree> OpenSystemDeviceTree();

// A device tree held in memory: what the sysfs reader builds, and what tests
// describe. Strings are stored as the system stores them (UTF-16, NUL-ended).
class MemoryDeviceTree final : public IDeviceTree {
public:
    struct Node {
        GUID setupClass{};
        uint32_t status = 0;
        std::map<std::pair<std::wstring, uint32_t>, std::vector<uint8_t>> properties;
    };

    // Adds a node and returns its handle (handles start at 1).
    DevInst AddNode(const GUID& setupClass, uint32_t status = 0);
    void AddInterface(const GUID& interfaceClass, DevInst owner, uint32_t flags,
                      std::wstring path);

    void SetRaw(DevInst node, const DevPropKey& key, std::vector<uint8_t> bytes);
    void SetString(DevInst node, const DevPropKey& key, std::wstring_view text);
    // A NUL-separated list with its closing double NUL.
    void SetMultiString(DevInst node, const DevPropKey& key, const std::vector<std::wstring>& items);
    void SetBool(DevInst node, const DevPropKey& key, bool value);
    void SetGuid(DevInst node, const DevPropKey& key, const GUID& value);
    void SetFileTime(DevInst node, const DevPropKey& key, const FILETIME& value);

    // The nodes Reenumerate was called for, in call order.
    const std::vector<DevInst>& Reenumerated() const { return reenumerated_; }
    size_t NodeCount() const { return nodes_.size(); }

    void ForEachDevice(const GUID& setupClass, const DeviceCallback& callback) override;
    void ForEachInterface(const GUID& interfaceClass, const InterfaceCallback& callback) override;
    bool GetProperty(DevInst node, const DevPropKey& key, uint8_t* buffer, uint32_t& size) override;
    uint32_t NodeStatus(DevInst node) override;
    void Reenumerate(DevInst node) override;

private:
    struct Interface {
        GUID interfaceClass;
        DevInst owner;
        uint32_t flags;
        std::wstring path;
    };
    const Node* Find(DevInst node) const;

    std::vector<Node> nodes_;
    std::vector<Interface> interfaces_;
    std::vector<DevInst> reenumerated_;
};

} // namespace orva::common
