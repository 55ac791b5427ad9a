// SetupAPI device information sets, walked by index. Windows only: included by
// the Win32 device tree and its tests.
#pragma once

#include <windows.h>

#include <setupapi.h>

#include <functional>
#include <string_view>

#include "devices/device_tree.h"

namespace orva::common {

// Owns a device information set; destroyed with SetupDiDestroyDeviceInfoList.
class DeviceInfoSet {
public:
    explicit DeviceInfoSet(HDEVINFO handle) : handle_(handle) {}
    ~DeviceInfoSet();
    DeviceInfoSet(DeviceInfoSet&& other) noexcept : handle_(other.handle_) {
        other.handle_ = INVALID_HANDLE_VALUE;
    }
    DeviceInfoSet(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
    DeviceInfoSet& operator=(DeviceInfoSet&&) = delete;
    HDEVINFO get() const { return handle_; }

private:
    HDEVINFO handle_;
};

using DevInfoData = SP_DEVINFO_DATA;
using IfaceInfoData = SP_DEVICE_INTERFACE_DATA;

// SetupDiGetClassDevsW(classGuid, no enumerator, no window, flags); throws
// Win32Exception when the set cannot be made.
DeviceInfoSet GetClassDevs(const GUID& classOrInterface, DWORD flags);
// Every device of the set in index order, until the callback returns false.
void ForEachDevice(const DeviceInfoSet& set, const std::function<bool(const DEVINFO_ENTRY&)>& callback);
// Every interface of the class in the set, with its owner and its path.
void ForEachInterface(const DeviceInfoSet& set, const GUID& interfaceGuid,
                      const std::function<bool(const DevInfoData&, const IfaceInfoData&,
                                               std::wstring_view)>& callback);

} // namespace orva::common
