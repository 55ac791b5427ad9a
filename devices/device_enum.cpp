/*
 * Builds the printer inventory by walking an IDeviceTree. USB print interfaces, Printer-class
 * nodes and PrintQueue-class nodes are each read into records whose model is decided first, and
 * records with model 0 are dropped. GetAllDevices then groups them by container id into one
 * FULL_DEV_ENTRY per physical printer: interfaces seed the entries, printer nodes join or create
 * them, and each queue is attached under a printer of its entry. The parameterless overloads run
 * the same code on the tree OpenSystemDeviceTree returns; the others take any IDeviceTree.
 */
#include "devices/device_enum.h"

#include <cwctype>

#include <fmt/xchar.h>

#include "common/file_time.h"
#include "devices/device_properties.h"

namespace orva::common {

namespace {
// Uses towupper per UTF-16 unit so that instance and parent ids later compare exactly, for example
// a queue's parentId against a printer's instanceId.
void ToUpper(std::wstring& text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

// An absent property and an unreadable one both collapse to an empty string.
std::wstring StringOrEmpty(IDeviceTree& tree, DevInst node, const DevPropKey& key) {
    return ReadStringProperty(tree, node, key).value_or(std::wstring());
}

// The leading part every record shares.
void ReadCommon(IDeviceTree& tree, DevInst node, int model, DEV_INFO& info) {
    // Resets the whole record first, so a record that is filled again keeps nothing from before.
    info = DEV_INFO{};
    info.model = model;
    // Unsupported nodes return here with every other field left at its default, so no further
    // properties are read for them.
    if (model == 0)
        return;
    info.status = tree.NodeStatus(node);
    info.isPresent = ReadBoolProperty(tree, node, devpkey::IsPresent);
    info.hasProblem = ReadBoolProperty(tree, node, devpkey::HasProblem);
    info.name = StringOrEmpty(tree, node, devpkey::Name);
    info.containerId = ReadGuidProperty(tree, node, devpkey::ContainerId);
    info.instanceId = StringOrEmpty(tree, node, devpkey::InstanceId);
    info.parentId = StringOrEmpty(tree, node, devpkey::Parent);
    info.className = StringOrEmpty(tree, node, devpkey::Class);
    info.description = StringOrEmpty(tree, node, devpkey::DeviceDesc);
    ToUpper(info.instanceId);
    ToUpper(info.parentId);
}

// The records of one setup class's supported devices, in enumeration order.
template <class Info>
std::vector<Info> SupportedDevices(IDeviceTree& tree, const GUID& setupClass,
                                   Info (*read)(IDeviceTree&, DevInst)) {
    std::vector<Info> found;
    // The callback always returns true, so every device of the class is visited.
    tree.ForEachDevice(setupClass, [&](const DEVINFO_ENTRY& entry) {
        Info info = read(tree, entry.devInst);
        if (info.model != 0)
            found.push_back(std::move(info));
        return true;
    });
    return found;
}

// The entry for a container id; a new one carries only the model and the key.
FULL_DEV_ENTRY& EntryFor(TmFullDevList& list, const DEV_INFO& node) {
    // try_emplace touches an existing entry not at all, so the first record seen for a container
    // decides the model.
    auto [it, created] = list.try_emplace(node.containerId);
    if (created) {
        it->second.model = node.model;
        it->second.containerId = node.containerId;
    }
    return it->second;
}
} // namespace

PQ_DEV_INFO ReadQueueInfo(IDeviceTree& tree, DevInst node) {
    PQ_DEV_INFO info;
    ReadCommon(tree, node, IdentifyQueueModel(tree, node), info);
    return info;
}

PRN_DEV_INFO ReadPrinterInfo(IDeviceTree& tree, DevInst node) {
    PRN_DEV_INFO info;
    ReadCommon(tree, node, IdentifyPrinterModel(tree, node), info);
    info.driverVersion = StringOrEmpty(tree, node, devpkey::DriverVersion);
    info.driverDate = ReadFileTimeProperty(tree, node, devpkey::DriverDate);
    return info;
}

USB_DEV_INFO ReadUsbInfo(IDeviceTree& tree, DevInst node, uint32_t interfaceFlags,
                         std::wstring_view devicePath) {
    USB_DEV_INFO info;
    ReadCommon(tree, node, IdentifyUsbModel(tree, node), info);
    info.interfaceFlags = interfaceFlags;
    // Only a supported node gets a path and service; an unsupported one is dropped by the caller
    // anyway.
    if (info.model != 0) {
        info.devicePath = devicePath;
        info.service = StringOrEmpty(tree, node, devpkey::Service);
    }
    return info;
}

std::vector<USB_DEV_INFO> Printers::GetUsbPrintDevices(IDeviceTree& tree) {
    std::vector<USB_DEV_INFO> found;
    tree.ForEachInterface(devclass::UsbPrintInterface,
                          [&](DevInst owner, uint32_t flags, std::wstring_view path) {
                              USB_DEV_INFO info = ReadUsbInfo(tree, owner, flags, path);
                              if (info.model != 0)
                                  found.push_back(std::move(info));
                              return true;
                          });
    return found;
}

std::vector<PRN_DEV_INFO> Printers::GetPrinters(IDeviceTree& tree) {
    return SupportedDevices<PRN_DEV_INFO>(tree, devclass::Printer, ReadPrinterInfo);
}

std::vector<PQ_DEV_INFO> Printers::GetPrintQueues(IDeviceTree& tree) {
    return SupportedDevices<PQ_DEV_INFO>(tree, devclass::PrintQueue, ReadQueueInfo);
}

TmFullDevList Printers::GetAllDevices(IDeviceTree& tree, bool reenumerateHubs) {
    if (reenumerateHubs) {
        // Hub reenumeration runs before any of the three walks below read the tree.
        tree.ForEachDevice(devclass::Usb, [&](const DEVINFO_ENTRY& entry) {
            if (auto service = ReadStringProperty(tree, entry.devInst, devpkey::Service)) {
                // Lowercased before the compare, so a service reported as USBHUB or UsbHub also
                // matches.
                for (wchar_t& c : *service)
                    c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
                if (*service == L"usbhub")
                    tree.Reenumerate(entry.devInst);
            }
            return true;
        });
    }

    TmFullDevList list;
    for (USB_DEV_INFO& usb : GetUsbPrintDevices(tree)) {
        const GUID key = usb.containerId;
        FULL_DEV_ENTRY entry;
        // Assigns only the USB_DEV_INFO part, so the new entry starts with no printers and an
        // itemId of 0.
        static_cast<USB_DEV_INFO&>(entry) = std::move(usb);
        list.insert_or_assign(key, std::move(entry)); // a later interface wins
    }

    for (PRN_DEV_INFO& printer : GetPrinters(tree)) {
        // A printer node with no matching interface still gets an entry, carrying only model and
        // container id, so its devicePath stays empty.
        FULL_DEV_ENTRY& entry = EntryFor(list, printer);
        entry.printers.push_back(PRN_ENTRY{std::move(printer), {}});
    }

    for (PQ_DEV_INFO& queue : GetPrintQueues(tree)) {
        FULL_DEV_ENTRY& entry = EntryFor(list, queue);
        PRN_ENTRY* target = nullptr;
        for (PRN_ENTRY& p : entry.printers) {
            // Both ids were uppercased by ReadCommon, so this exact compare works regardless of
            // the case the properties were stored in.
            if (p.printer.instanceId == queue.parentId) {
                target = &p;
                break;
            }
        }
        // Without a parent match the queue falls back to the entry's first printer.
        if (target == nullptr && !entry.printers.empty())
            target = &entry.printers.front();
        if (target == nullptr) {
            // The queue's printer node is gone: keep the queue visible under a
            // stand-in printer named after it.
            PRN_DEV_INFO placeholder;
            placeholder.model = queue.model;
            placeholder.containerId = queue.containerId;
            // A queue named "Label 2" gives a printer record named "Label 2 (Deleted)".
            placeholder.name = fmt::format(L"{} (Deleted)", queue.name);
            entry.printers.push_back(PRN_ENTRY{std::move(placeholder), {}});
            // Taken after push_back, so the pointer cannot be left dangling by the vector growing.
            target = &entry.printers.back();
        }
        target->queues.push_back(std::move(queue));
    }

    for (auto& [key, entry] : list) {
        if (const PRN_ENTRY* primary = entry.PrimaryPrinter())
            entry.driverText = fmt::format(L"{} ({})", primary->printer.driverVersion,
                                           FormatFileTime(primary->printer.driverDate));
    }
    return list;
}

std::vector<USB_DEV_INFO> Printers::GetUsbPrintDevices() {
    return GetUsbPrintDevices(*OpenSystemDeviceTree());
}
std::vector<PRN_DEV_INFO> Printers::GetPrinters() { return GetPrinters(*OpenSystemDeviceTree()); }
std::vector<PQ_DEV_INFO> Printers::GetPrintQueues() {
    return GetPrintQueues(*OpenSystemDeviceTree());
}
TmFullDevList Printers::GetAllDevices(bool reenumerateHubs) {
    return GetAllDevices(*OpenSystemDeviceTree(), reenumerateHubs);
}

} // namespace orva::common
