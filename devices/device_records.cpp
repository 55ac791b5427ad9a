/*
 * Picks which printer node and which queue name stand for a physical printer, takes the changing
 * fields from a newer look at the same device, and orders container ids for the inventory map.
 */
#include "devices/device_records.h"

#include <cstring>

#include "common/model_table.h"

namespace orva::common {

std::wstring_view PRN_ENTRY::DisplayName() const {
    // A queue parented on this printer wins; without queues the printer's own name is used,
    // otherwise the first queue's name.
    for (const PQ_DEV_INFO& q : queues)
        if (q.parentId == printer.instanceId)
            return q.name;
    if (queues.empty())
        return printer.name;
    return queues.front().name;
}

const PRN_ENTRY* FULL_DEV_ENTRY::PrimaryPrinter() const {
    for (const PRN_ENTRY& p : printers)
        if (p.printer.parentId == instanceId)
            return &p;
    for (const PRN_ENTRY& p : printers)
        if (!p.queues.empty())
            return &p;
    return printers.empty() ? nullptr : &printers.front();
}

std::wstring_view FULL_DEV_ENTRY::DisplayName() const {
    for (const PRN_ENTRY& p : printers)
        if (p.printer.parentId == instanceId)
            return p.DisplayName();
    if (!printers.empty())
        return printers.front().DisplayName();
    // A table display name shorter than 4 characters is skipped in favour of the entry's own name.
    if (const ModelRow* row = FindModel(model); row && row->displayName.size() >= 4)
        return row->displayName;
    return name;
}

void FULL_DEV_ENTRY::UpdateFrom(FULL_DEV_ENTRY&& newer) {
    // An empty newer path keeps the old one; model, name, ids, firmwareVersion and itemId are
    // never touched.
    if (!newer.devicePath.empty())
        devicePath = std::move(newer.devicePath);
    hasProblem = newer.hasProblem;
    interfaceFlags = newer.interfaceFlags;
    isPresent = newer.isPresent;
    status = newer.status;
    printers = std::move(newer.printers);
    driverText = std::move(newer.driverText);
    service = std::move(newer.service);
}

bool GuidBytesLess::operator()(const GUID& a, const GUID& b) const {
    // memcmp orders by raw bytes, so the order differs from comparing Data1, Data2 and so on as
    // numbers.
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

} // namespace orva::common
