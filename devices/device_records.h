// The inventory's records: one physical printer with its USB interface owner,
// its printer device nodes and their print queues.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/win_types.h"

namespace orva::common {

struct DEV_INFO {
    int32_t model = 0;
    uint32_t status = 0;
    GUID containerId{};
    std::wstring name;
    std::wstring instanceId;
    std::wstring parentId;
    std::wstring className;
    std::wstring description;
    bool isPresent = false;
    bool hasProblem = false;
};

struct PQ_DEV_INFO : DEV_INFO {};

struct PRN_DEV_INFO : DEV_INFO {
    std::wstring driverVersion;
    FILETIME driverDate{};
};

struct USB_DEV_INFO : DEV_INFO {
    std::wstring devicePath;
    std::wstring firmwareVersion;
    std::wstring driverText;
    std::wstring service; // the USB node's driver (Linux: the kernel driver of the interface)
    uint32_t interfaceFlags = 0;
};

struct PRN_ENTRY {
    PRN_DEV_INFO printer;
    std::vector<PQ_DEV_INFO> queues;

    std::wstring_view DisplayName() const;
};

inline constexpr uint32_t kSpintActive = 1;

struct FULL_DEV_ENTRY : USB_DEV_INFO {
    std::vector<PRN_ENTRY> printers;
    uint64_t itemId = 0;

    // The printer node that stands for the device: the one directly below the USB
    // node, else the first with a queue, else the first; none without printers.
    const PRN_ENTRY* PrimaryPrinter() const;
    // The name to show: normally the name of the device's Windows print queue.
    std::wstring_view DisplayName() const;
    bool IsOnline() const { return isPresent && (interfaceFlags & kSpintActive) != 0; }

    // Takes what may change between two looks at the same device from a newer
    // entry; keeps the firmware text and the list row tag.
    void UpdateFrom(FULL_DEV_ENTRY&& newer);
    // Asks the printer over its USB interface for its firmware version and stores
    // "A.B (C/D) text" in firmwareVersion, or "COM_ERR" on any failure. Never throws.
    void QueryFirmwareVersion();
};

// The text QueryFirmwareVersion stores when the printer did not answer.
inline constexpr std::wstring_view kFirmwareQueryFailed = L"COM_ERR";

// One entry per physical printer, keyed by container id in the GUID's byte order.
struct GuidBytesLess {
    bool operator()(const GUID& a, const GUID& b) const;
};
using TmFullDevList = std::map<GUID, FULL_DEV_ENTRY, GuidBytesLess>;

} // namespace orva::common
