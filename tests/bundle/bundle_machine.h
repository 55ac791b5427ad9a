// A machine for the support bundle, made of fakes: a driver system with one
// driver package, a spooler driver and two different DLL versions in the
// caches; an inventory of one offline printer whose queue has no driver and one
// online printer (a simulator behind the USB stand-in: a pty, or a named pipe
// on Windows); a log folder, a program folder with crash dumps, and a second
// simulator over TCP as the printer named besides the inventory. The root
// folder stands for the user's profile.
#pragma once

#include <chrono>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "bundle/support_bundle.h"
#include "common/file_path.h"
#include "common/model_table.h"
#include "common/text.h"
#include "drivers/driver_catalog.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
#include "tests/drivers/fake_driver_system.h"

namespace orva::test {

struct BundleMachine {
    explicit BundleMachine(const std::filesystem::path& root)
        : root(root), server(sim::StartTcpServer(sim, "127.0.0.1", 0)),
          usbServer(StartUsb(usbSim)) {
        namespace fs = std::filesystem;
        // Creates the log folder and its "old" subfolder in one call, so both log files below have
        // somewhere to go.
        fs::create_directories(root / "logs" / "old");
        std::ofstream(root / "logs" / "tm7xx.log", std::ios::binary) << "driver log line one\n";
        std::ofstream big(root / "logs" / "old" / "tm7xx-1.log", std::ios::binary);
        // Each line is 26 to 30 bytes, so the 20000 lines make a rotated log of about 589 KB, far
        // larger than the one-line current log.
        for (int i = 0; i < 20000; ++i)
            big << "job " << i << " sent to port USB001\n";
        big.close();
        fs::create_directories(root / "program");
        // Ours, one recent and one old; and two files that are not our dumps.
        std::ofstream(root / "program" / "TM7xxGUtil.exe-2026-12-01#10-00-00.dmp") << "MDMP recent";
        std::ofstream(root / "program" / "TM7xxGUtil.exe-2026-01-01#10-00-00.dmp") << "MDMP old";
        std::ofstream(root / "program" / "other.dmp") << "not ours";
        std::ofstream(root / "program" / "notes.txt") << "not a dump";
        // The dump's write time is set back 60 days, so the two dumps differ in age on disk and
        // not only in the dates in their names.
        fs::last_write_time(root / "program" / "TM7xxGUtil.exe-2026-01-01#10-00-00.dmp",
                            fs::file_time_type::clock::now() - std::chrono::hours(24 * 60));

        drivers.services[L"Spooler"].status.currentState = common::svc::Running;
        drivers.storeObjects.push_back({common::drvstore::kPackageObject, L"tm7xx.inf_amd64", {}});
        auto& package = drivers.storeObjects.back();
        // Only the struct's raw bytes are stored, as property 13 of the package.
        const GUID printerClass{
            0x4D36E979, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
        // Copies the GUID's in-memory bytes, so their order follows the host's GUID layout.
        const auto* classBytes = reinterpret_cast<const uint8_t*>(&printerClass);
        drivers.SetStoreBytes(package, common::drvstore::PackageKey(13),
                              std::vector<uint8_t>(classBytes, classBytes + sizeof printerClass));
        drivers.SetStoreString(package, common::drvstore::PackageKey(12), L"ORVA");
        drivers.SetStoreString(package, common::drvstore::PackageKey(3), L"tm7xx.inf");
        drivers.SetStoreString(package, common::drvstore::PackageKey(32), L"ORVA TM7xx driver");
        drivers.SetStoreString(package, common::drvstore::PackageKey(4),
                               common::FromFsPath(root / "Downloads" / "driver"));
        common::SpoolerDriver spooler;
        spooler.name = L"ORVA Tagmate 750";
        spooler.hardwareId = std::wstring(common::FindModel(1)->hardwareId);
        spooler.driverVersion = 0x0003000100000007ull;
        drivers.spoolerDrivers = {spooler};
        const std::wstring system32 = drivers.systemDirectory + L"\\TM7XX.DLL";
        const std::wstring cache = drivers.spoolDirectory + L"\\3\\TM7XX.DLL";
        // The file system ignores case; the fake does not, so both spellings.
        drivers.files = {system32, cache, drivers.systemDirectory + L"\\tm7xx.dll",
                         drivers.spoolDirectory + L"\\3\\tm7xx.dll"};
        // Only the upper-case spellings have product versions. The system copy reads 3.1 and 0.7,
        // the spool cache copy 3.1 and 0.5, so the two copies disagree.
        drivers.productVersions[system32] = {0x00030001, 0x00000007};
        drivers.productVersions[cache] = {0x00030001, 0x00000005};

        // The offline device: unlike the desk one below, it sets no presence, interface flag or
        // device path. Its printer has no driver version.
        common::FULL_DEV_ENTRY entry;
        entry.model = 1;
        entry.name = L"USB Printing Support";
        entry.instanceId = L"USB\\VID_F0A5&PID_0141\\A1";
        entry.containerId = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        common::PRN_ENTRY printer;
        printer.printer.name = L"ORVA Tagmate 750";
        printer.printer.instanceId = L"USBPRINT\\P1";
        // Parent ids chain queue to printer to USB device through the instance ids, one level at a
        // time.
        printer.printer.parentId = entry.instanceId;
        common::PQ_DEV_INFO queue;
        queue.name = L"Shipping";
        queue.parentId = printer.printer.instanceId;
        printer.queues.push_back(queue);
        entry.printers.push_back(printer);
        // Entries are keyed by container id. The two devices use different GUIDs, so neither
        // overwrites the other.
        inventory[entry.containerId] = entry;

        common::FULL_DEV_ENTRY desk;
        desk.model = 1;
        desk.name = L"USB Printing Support";
        desk.instanceId = L"USB\\VID_F0A5&PID_0141\\B2";
        desk.containerId = GUID{2, 3, 4, {5, 6, 7, 8, 9, 10, 11, 12}};
        desk.isPresent = true;
        desk.interfaceFlags = common::kSpintActive;
        desk.devicePath = common::FromUtf8(usbServer->Endpoint());
        common::PRN_ENTRY deskPrinter;
        deskPrinter.printer.name = L"ORVA Tagmate 750";
        deskPrinter.printer.instanceId = L"USBPRINT\\P2";
        deskPrinter.printer.parentId = desk.instanceId;
        deskPrinter.printer.driverVersion = L"3.1.0.7";
        common::PQ_DEV_INFO deskQueue;
        deskQueue.name = L"Desk";
        deskQueue.parentId = deskPrinter.printer.instanceId;
        deskPrinter.queues.push_back(deskQueue);
        desk.printers.push_back(deskPrinter);
        inventory[desk.containerId] = desk;
    }

    // On Windows, the process id plus a per-process counter gives every machine its own pipe name.
    // This holds both within one test run and across runs side by side.
    static std::unique_ptr<sim::SimServer> StartUsb(sim::PrinterSimulator& printer) {
#if defined(_WIN32)
        static int count = 0;
        return sim::StartPipeServer(printer, "tm7xx-bundle-usb-" + std::to_string(_getpid()) + "-" +
                                                 std::to_string(++count));
#else
        return sim::StartPtyServer(printer);
#endif
    }

    // The lambdas capture this, and drivers is passed as a pointer, so the machine must outlive
    // the returned sources. inventoryFails is read at each call, not when Sources runs.
    bundle::BundleSources Sources() {
        bundle::BundleSources s;
        s.machine = [this] {
            bundle::MachineFacts m;
            m.machineName = L"BENCH-07";
            m.osName = L"Windows 10 Pro";
            m.osVersion = L"10.0.19045";
            m.osBuild = L"19045.3803 (22H2)";
            m.is64Bit = true;
            m.locale = L"de-DE";
            m.timeZone = L"W. Europe Standard Time (UTC+01:00)";
            // 3 × 86400 + 3600 + 60 = 262860 seconds, which is 3 days, 1 hour and 1 minute.
            m.uptimeSeconds = 3 * 86400 + 3600 + 60;
            m.profileFolder = common::FromFsPath(root);
            return m;
        };
        s.drivers = &drivers;
        s.inventory = [this](bool askFirmware) {
            if (inventoryFails)
                throw common::Exception("the device tree cannot be read (scripted)");
            // Works on a copy, so the firmware versions added below never stay in the machine's
            // own inventory.
            common::TmFullDevList list = inventory;
            if (askFirmware)
                for (auto& [key, e] : list)
                    if (e.IsOnline())
                        e.firmwareVersion = L"1.20 (3/45) TM7XX-SIM";
            return list;
        };
        s.settings = [] {
            common::DriverSettings settings;
            settings.DebugLevel = 3;
            settings.Resolution = 300;
            settings.OffsetX = -12;
            return settings;
        };
        s.logFolder = common::FromFsPath(root / "logs");
        s.crashDumpFolder = common::FromFsPath(root / "program");
        // A row that names a file in the profile, in another case.
        s.operationalLog = [this] {
            // The profile is upper-cased and followed by a forward slash, so it matches the real
            // profile folder neither in case nor in separator.
            std::wstring profile = common::FromFsPath(root);
            for (wchar_t& c : profile)
                c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
            return L"2026-12-17 10:00:00: Saved 3 log entries to " + profile + L"/saved.log\n";
        };
        const std::string endpoint = server->Endpoint();
        PrinterEndpoint sim;
        sim.model = 1;
        sim.address = common::FromUtf8(endpoint.substr(0, endpoint.rfind(':')));
        sim.tcpPort = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
        // The lock key includes the endpoint, so simulators on different ports get different keys.
        sim.lockKey = common::FromUtf8("bundle-sim-" + endpoint);
        s.extraPrinters.push_back({L"Lab simulator", sim});
        return s;
    }

    std::filesystem::path root;
    FakeDriverSystem drivers;
    common::TmFullDevList inventory;
    bool inventoryFails = false;
    // Members are built in declaration order, so each simulator exists before the server started
    // on it. Destruction runs in reverse, so each server stops before its simulator goes away;
    // reordering these fields would break both.
    sim::PrinterSimulator sim;
    std::unique_ptr<sim::SimServer> server;
    sim::PrinterSimulator usbSim;
    std::unique_ptr<sim::SimServer> usbServer;
};

} // namespace orva::test
