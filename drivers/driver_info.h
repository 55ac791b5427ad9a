// What the Drivers page lists: the maker's driver-store packages, its spooler
// drivers and the driver DLL's version in the two cache folders, as rows of a
// property and its value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/logger.h"
#include "drivers/driver_catalog.h"
#include "drivers/driver_system.h"

namespace orva::common {

struct DriverInfoRow {
    std::wstring property;
    std::wstring value;
    bool operator==(const DriverInfoRow&) const = default;
};

// Reads everything afresh. A failing package or spooler read logs one Error row
// ("Driver store fetch failed: ...") and the list goes on with the next group.
std::vector<DriverInfoRow> DriverInfoRows(IDriverSystem& system, const DriverFolders& folders,
                                          const LoggerPtr& logger);

} // namespace orva::common
