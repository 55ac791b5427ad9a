// The device tree from SetupAPI and the Configuration Manager.
#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>

#include <vector>

#include "common/exception.h"
#include "devices/setup_api.h"

namespace orva::common {

// A set holding INVALID_HANDLE_VALUE has nothing to destroy.
DeviceInfoSet::~DeviceInfoSet() {
    if (handle_ != INVALID_HANDLE_VALUE)
        SetupDiDestroyDeviceInfoList(handle_);
}

// Flags 0 list a setup class's devices whether present or not; DIGCF_DEVICEINTERFACE makes the
// GUID an interface class. A failure throws with the last error.
DeviceInfoSet GetClassDevs(const GUID& classOrInterface, DWORD flags) {
    HDEVINFO set = SetupDiGetClassDevsW(&classOrInterface, nullptr, nullptr, flags);
    if (set == INVALID_HANDLE_VALUE)
        throw Win32Exception(GetLastError());
    return DeviceInfoSet(set);
}

void ForEachDevice(const DeviceInfoSet& set,
                   const std::function<bool(const DEVINFO_ENTRY&)>& callback) {
    // Indexes run from 0 until SetupDiEnumDeviceInfo reports ERROR_NO_MORE_ITEMS, which ends the
    // walk normally. Any other error throws, and a false from the callback stops early.
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data{};
        // cbSize must hold the record's size before each call, or SetupAPI refuses the record.
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInfo(set.get(), index, &data)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS)
                throw Win32Exception(error);
            return;
        }
        if (!callback(DEVINFO_ENTRY{data.ClassGuid, data.DevInst}))
            return;
    }
}

void ForEachInterface(const DeviceInfoSet& set, const GUID& interfaceGuid,
                      const std::function<bool(const DevInfoData&, const IfaceInfoData&,
                                               std::wstring_view)>& callback) {
    // The fixed part of the detail record: 8 bytes on 64-bit Windows.
    constexpr DWORD kDetailHeader = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interfaceGuid, index, &iface)) {
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS)
                throw Win32Exception(error);
            return;
        }
        DWORD required = 0;
        // The first call, with no buffer, only asks for the size and must fail with
        // ERROR_INSUFFICIENT_BUFFER; success or any other error throws.
        if (SetupDiGetDeviceInterfaceDetailW(set.get(), &iface, nullptr, 0, &required, nullptr) ||
            GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            throw Win32Exception(GetLastError());
        // Guarantees room for the cbSize written below.
        if (required < kDetailHeader)
            throw Win32Exception(ERROR_INSUFFICIENT_BUFFER);

        std::vector<uint8_t> buffer(required, 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        // cbSize is the size of the fixed header, not of the whole buffer, as SetupAPI requires.
        detail->cbSize = kDetailHeader;
        SP_DEVINFO_DATA owner{};
        owner.cbSize = sizeof owner;
        if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &iface, detail, required, nullptr, &owner))
            throw Win32Exception(GetLastError());

        // The path runs to its NUL, never past the buffer.
        const size_t chars = (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) /
                             sizeof(wchar_t);
        // The view covers the characters from DevicePath to the end of the buffer and is then cut
        // at the first NUL.
        std::wstring_view path(detail->DevicePath, chars);
        path = path.substr(0, path.find(L'\0'));
        if (!callback(owner, iface, path))
            return;
    }
}

namespace {
class SetupApiDeviceTree final : public IDeviceTree {
public:
    void ForEachDevice(const GUID& setupClass, const DeviceCallback& callback) override {
        DeviceInfoSet set = GetClassDevs(setupClass, 0); // present or not
        common::ForEachDevice(set, callback);
    }

    void ForEachInterface(const GUID& interfaceClass, const InterfaceCallback& callback) override {
        // DIGCF_DEVICEINTERFACE without DIGCF_PRESENT also lists interfaces of absent devices, as
        // the interface contract requires.
        DeviceInfoSet set = GetClassDevs(interfaceClass, DIGCF_DEVICEINTERFACE);
        common::ForEachInterface(
            set, interfaceClass,
            [&](const DevInfoData& owner, const IfaceInfoData& iface, std::wstring_view path) {
                // Passes on only the owner's handle and the interface flags from the SetupAPI
                // records.
                return callback(owner.DevInst, iface.Flags, path);
            });
    }

    bool GetProperty(DevInst node, const DevPropKey& key, uint8_t* buffer,
                     uint32_t& size) override {
        DEVPROPKEY systemKey{key.fmtid, key.pid};
        DEVPROPTYPE type = 0;
        // When the buffer is too small, the Configuration Manager fails but stores the needed
        // length, so size tells the caller how much to allocate. The property type is discarded.
        ULONG length = size;
        const CONFIGRET result =
            CM_Get_DevNode_PropertyW(node, &systemKey, &type, buffer, &length, 0);
        size = length;
        return result == CR_SUCCESS;
    }

    uint32_t NodeStatus(DevInst node) override {
        ULONG status = 0, problem = 0;
        // A failed read gives 0, which callers cannot tell apart from a node with no flags set.
        if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS)
            return 0;
        return status;
    }

    void Reenumerate(DevInst node) override { CM_Reenumerate_DevNode(node, 0); }
};
} // namespace

// Each call returns a new tree; SetupApiDeviceTree holds no state between calls.
std::unique_ptr<IDeviceTree> OpenSystemDeviceTree() { return std::make_unique<SetupApiDeviceTree>(); }

} // namespace orva::common
