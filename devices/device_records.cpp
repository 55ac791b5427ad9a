#include "devices/device_records.h"

#include "devices/model_table.h"

namespace orva::common {

std::wstring_view PRN_ENTRY::DisplayName() const {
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
    if (const ModelRow* row = FindModel(model); row && row->displayName.size() >= 4)
        return row->displayName;
    return name;
}

} // namespace orva::common
