// The support bundle: one ZIP that holds what a support engineer asks for
// first. summary.txt (the machine, our version, the spooler, each printer,
// every problem found with one line of advice, the steps that failed and the
// list of what the bundle holds), inventory.json, drivers.json, settings.reg,
// the driver's log folder under logs/, the operational log of this run, our
// crash dumps, each reachable printer's status, version and network
// configuration replies, and manifest.json with every file's size and SHA-256.
//
// Every part comes through BundleSources, so tests hand in fakes for any of
// them. Each step is one log row; a step that fails is listed in summary.txt
// and the bundle is still written. The bundle itself is written all or
// nothing: a temporary file beside the target, renamed over it at the end.
// The user's profile folder is written as %USERPROFILE% in every text part.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bundle/machine_facts.h"
#include "common/logger.h"
#include "comms/printer_comms.h"
#include "comms/printer_endpoint.h"
#include "devices/device_records.h"
#include "drivers/driver_system.h"
#include "settings/driver_settings.h"

namespace orva::bundle {

// A printer the bundle asks for its replies, beside the inventory's online
// ones (a network printer, the simulator).
struct BundlePrinter {
    std::wstring name;
    PrinterEndpoint endpoint;
};

struct BundleSources {
    std::function<MachineFacts()> machine;
    // The spooler and the driver catalog; none on a system without Windows.
    common::IDriverSystem* drivers = nullptr;
    // The inventory; with askFirmware each online printer's firmware is asked.
    std::function<common::TmFullDevList(bool askFirmware)> inventory;
    std::function<common::DriverSettings()> settings;
    std::wstring logFolder;       // the driver's; empty when none is known
    std::wstring crashDumpFolder; // where our programs write their dumps
    // The operational log of this run as text; without it, the rows the
    // bundle itself logged.
    std::function<std::wstring()> operationalLog;
    std::function<std::unique_ptr<common::IPrinterComms>(const PrinterEndpoint&)> openPrinter;
    std::vector<BundlePrinter> extraPrinters;
    // The user's list of network printers (read when the printers are asked;
    // a printer of it that does not answer is a problem, not a failed step).
    std::function<std::vector<BundlePrinter>()> listedPrinters;
};

// The machine's own sources: the Win32 driver system on Windows, the system's
// device tree, the registry, the driver's log folder, the program's folder.
BundleSources MachineBundleSources();

struct BundleOptions {
    bool askPrinters = true; // false: no printer is asked anything
    // The moment the bundle is made (file times, the 30-day look at dumps).
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Called on the working thread: step (from 0) of steps, and how far that
// step is (0 to 1; only the writing moves in between).
using BundleProgress = std::function<void(size_t step, size_t steps, double fraction)>;

struct BundleResult {
    bool written = false;
    std::string error;                  // why nothing was written (UTF-8)
    std::vector<std::wstring> failures; // steps and files that failed
    std::vector<std::wstring> problems; // what summary.txt lists as problems
    std::vector<std::string> files;     // the names in the bundle, in order
    uint64_t archiveBytes = 0;
};

BundleResult WriteSupportBundle(const std::wstring& target, const BundleSources& sources,
                                const BundleOptions& options, const common::LoggerPtr& logger,
                                const BundleProgress& progress = {});

// "TM7xx_Support_<machine>_<YYYY-MM-DD_hh-mm-ss>Z.zip" in UTC; characters a
// file name cannot hold become '_'.
std::wstring ProposedBundleName(std::wstring_view machine,
                                std::chrono::system_clock::time_point now);

} // namespace orva::bundle
