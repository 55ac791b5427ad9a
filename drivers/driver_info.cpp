/*
 * Builds the Drivers page's property and value rows in three groups: each driver-store package,
 * then each spooler driver that IsSupportedSpoolerDriver accepts, then the DLL version found in
 * each of the two cache folders. Each package or driver block ends with an empty row as a
 * separator. The first two groups sit in their own try blocks, so a failure in one is logged and
 * the later groups are still listed.
 */
#include "drivers/driver_info.h"

#include "common/exception.h"
#include "common/file_time.h"
#include "common/text.h"

namespace orva::common {

std::vector<DriverInfoRow> DriverInfoRows(IDriverSystem& system, const DriverFolders& folders,
                                          const LoggerPtr& logger) {
    std::vector<DriverInfoRow> rows;
    try {
        // GetDriverStorePackages returns the whole list before any row is added, so a throw from
        // it leaves this group with no rows at all.
        for (const DRVSTORE_PACKAGE& p : GetDriverStorePackages(system)) {
            rows.push_back({L"DrvStore Driver", p.packageName});
            rows.push_back({L"  \u25CF Signed By", p.signedBy});
            rows.push_back({L"  \u25CF Catalog File", p.catalogFile});
            rows.push_back({L"  \u25CF INF Filename", p.infName});
            rows.push_back({L"  \u25CF Original INF", p.originalInf});
            rows.push_back({L"  \u25CF Installed from", p.installedFrom});
            rows.push_back({L"  \u25CF Install Date", p.installDateText});
            rows.push_back({L"  \u25CF Driver Date", p.driverDateText});
            rows.push_back({L"  \u25CF Driver Version", p.driverVersionText});
            rows.push_back({L"", L""});
        }
    } catch (const Exception& e) {
        logger->Log(LogLevel::Error, L"Driver store fetch failed: " + WidenBytes(e.what()));
    }
    try {
        // SpoolEnumDrivers is declared to give an empty list on error, so an unreadable spooler
        // shows as no rows here rather than as a logged error.
        for (const SpoolerDriver& d : system.SpoolEnumDrivers()) {
            if (!IsSupportedSpoolerDriver(d))
                continue;
            rows.push_back({L"Spooler Driver", d.name});
            rows.push_back({L"  \u25CF Hardware ID", d.hardwareId});
            rows.push_back({L"  \u25CF Inf Path", d.infPath});
            rows.push_back({L"  \u25CF Driver Date", FormatFileTime(d.driverDate)});
            rows.push_back({L"  \u25CF Driver Version", FourPartVersion(d.driverVersion)});
            rows.push_back({L"", L""});
        }
    } catch (const Exception& e) {
        logger->Log(LogLevel::Error, L"Driver store fetch failed: " + WidenBytes(e.what()));
    }
    // These two rows come last, outside both try blocks, so they appear even when both groups
    // failed.
    rows.push_back({L"System32 cache", DriverDllVersion(system, folders.systemFolder)});
    rows.push_back({L"Spooler cache", DriverDllVersion(system, folders.spoolerCacheFolder)});
    return rows;
}

} // namespace orva::common
