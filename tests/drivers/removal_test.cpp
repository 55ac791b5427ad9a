// The removal transactions and driver installation against the fake system:
// every row at its level and in its order, the sets and counts, and what was
// called (and closed) on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "common/model_table.h"
#include "drivers/removal.h"
#include "tests/drivers/fake_driver_system.h"

using namespace orva::common;
using orva::test::FakeDriverSystem;
using orva::test::LogRow;
using orva::test::RecordingLogger;

namespace {
// One-letter levels keep the expected-row tables short.
constexpr LogLevel I = LogLevel::Info, S = LogLevel::Success, W = LogLevel::Warning,
                   E = LogLevel::Error;

// Sets only the name and instance id; other fields keep their defaults.
PQ_DEV_INFO Queue(const std::wstring& name, const std::wstring& instance) {
    PQ_DEV_INFO q;
    q.name = name;
    q.instanceId = instance;
    return q;
}

// A printer entry with its own node id and the queues under it.
PRN_ENTRY Printer(const std::wstring& name, const std::wstring& instance,
                  std::vector<PQ_DEV_INFO> queues) {
    PRN_ENTRY p;
    p.printer.name = name;
    p.printer.instanceId = instance;
    p.queues = std::move(queues);
    return p;
}

// An empty instance id stands for an entry with no USB node, as in the placeholder test.
FULL_DEV_ENTRY Entry(const std::wstring& instance, std::vector<PRN_ENTRY> printers) {
    FULL_DEV_ENTRY e;
    e.instanceId = instance;
    e.printers = std::move(printers);
    return e;
}

// The system message text removal code puts after a failure, so expected rows can be built from
// the same code.
std::wstring Err(uint32_t code) {
    return FormatSystemError(code);
}
// Widens the exception's message so it can be joined to the wide row texts.
std::wstring Thrown(const Exception& e) {
    return WidenBytes(e.what());
}

// Walks to the longer of the two lists and fills the short side with "(none)", so a missing or
// extra row shows as a mismatch at its index. Levels are compared only where both rows exist.
// Texts are compared as UTF-8 so gtest prints them readably.
void ExpectRows(const RecordingLogger& log, const std::vector<LogRow>& expected) {
    const std::vector<LogRow> rows = log.rows();
    const size_t n = std::max(rows.size(), expected.size());
    for (size_t i = 0; i < n; ++i) {
        const std::wstring got = i < rows.size() ? rows[i].text : L"(none)";
        const std::wstring want = i < expected.size() ? expected[i].text : L"(none)";
        EXPECT_EQ(ToUtf8(got), ToUtf8(want)) << "row " << i;
        if (i < rows.size() && i < expected.size()) {
            EXPECT_EQ(rows[i].level, expected[i].level) << "row " << i << ": " << ToUtf8(got);
        }
    }
}

// kUsbA has a node in the fake and kUsbB does not, so only A's device row appears.
const std::wstring kUsbA = L"USB\\VID_F0A5&PID_0141\\A1";
const std::wstring kUsbB = L"USB\\VID_F0A5&PID_0143\\B1";
} // namespace

// Spooler work runs once per distinct queue name, in the order Dispatch, Refusing, Shared. "Gone"
// has no printer, so its open gets InvalidPrinterName and the expected rows show nothing for it;
// likewise the missing SWD\Q4 and kUsbB nodes leave no row. Job 9 fails and job 7 goes, Dispatch's
// delete is refused, and Refusing cannot be opened, yet its queue node is still removed in the
// device phase.
TEST(RemovePrintersTest, SpoolerFirstThenQueuesPrintersAndDevicesWithEveryRow) {
    FakeDriverSystem sys;
    auto& shared = sys.printers[L"Shared"];
    shared.jobs = {{7, L"label.zpl"}, {9, L""}};
    shared.failJobs = {9};
    sys.printers[L"Dispatch"].deleteError = winerror::AccessDenied;
    sys.printers[L"Refusing"].openError = winerror::AccessDenied;
    // "Gone" was deleted in the meantime: the spooler no longer knows it.
    sys.nodes = {{L"SWD\\Q1", {}},
                 {L"SWD\\Q2", {false, winerror::AccessDenied}},
                 {L"SWD\\Q3", {true, 0}},
                 {L"SWD\\Q5", {}},
                 {L"USBPRINT\\P1", {}},
                 {L"USBPRINT\\P2", {true, 0}},
                 {kUsbA, {}}}; // SWD\Q4 and kUsbB are already gone

    const std::vector<FULL_DEV_ENTRY> entries = {
        Entry(kUsbA, {Printer(L"ORVA Tagmate 750", L"USBPRINT\\P1",
                              {Queue(L"Shared", L"SWD\\Q1"), Queue(L"Dispatch", L"SWD\\Q2")})}),
        Entry(kUsbB, {Printer(L"ORVA Tagmate 7W", L"USBPRINT\\P2",
                              {Queue(L"Shared", L"SWD\\Q3"), Queue(L"Gone", L"SWD\\Q4"),
                               Queue(L"Refusing", L"SWD\\Q5")})}),
    };
    auto log = std::make_shared<RecordingLogger>();
    // 2 matches the two rows below that read "Reboot needed: true" (queue SWD\Q3 and printer
    // USBPRINT\P2).
    EXPECT_EQ(RemovePrinters(sys, entries, log, 0), 2u);
    ExpectRows(
        *log,
        {
            {I, L"=== NEW DELETE TRANSACTION FOR 2 PRINTERS / 4 QUEUES ==="},
            {I, L"Opened 'Dispatch' in Spooler"},
            {W, L"Failed to delete Dispatch printer in Spooler. " + Err(winerror::AccessDenied)},
            {W, L"Failed to open 'Refusing' in Spooler. " + Err(winerror::AccessDenied)},
            {I, L"Opened 'Shared' in Spooler"},
            {S, L" * Deleted job #7 (label.zpl) in Spooler"},
            {W, L" * Failed to delete job #9 () in Spooler. " + Err(winerror::AccessDenied)},
            {S, L"Printer 'Shared' deleted in Spooler"},
            {I, L"Spooler tasks done."},
            {I, L"Processing device " + kUsbA},
            {I, L"  Removing print queues in devtree"},
            {S, L"  * Deleted 'Shared' queue in devtree. Reboot needed: false"},
            {E,
             L"  * Failed to delete 'Dispatch' queue in devtree. " + Err(winerror::AccessDenied)},
            {I, L"  Removing printers in devtree"},
            {S, L"  * Deleted 'ORVA Tagmate 750' printer in devtree. Reboot needed: false"},
            {S, L"  * Deleted '" + kUsbA + L"' device in devtree. Reboot needed: false"},
            {I, L"Processing device " + kUsbB},
            {I, L"  Removing print queues in devtree"},
            {S, L"  * Deleted 'Shared' queue in devtree. Reboot needed: true"},
            {S, L"  * Deleted 'Refusing' queue in devtree. Reboot needed: false"},
            {I, L"  Removing printers in devtree"},
            {S, L"  * Deleted 'ORVA Tagmate 7W' printer in devtree. Reboot needed: true"},
            {I, L"Device configuration tasks done."},
        });
    // The shared name is opened once; every spooler call comes before the first node.
    EXPECT_EQ(sys.CallsStartingWith(L"OpenPrinter Shared").size(), 1u);
    // Finds the first uninstall, where the device phase begins.
    const auto& c = sys.calls;
    const auto firstNode = std::find_if(c.begin(), c.end(), [](const std::wstring& s) {
        return s.rfind(L"UninstallDevice", 0) == 0;
    });
    // "Printer" is matched case-sensitively, so it catches OpenPrinter, DeletePrinter and
    // ClosePrinter but not the "USBPRINT" in node ids.
    EXPECT_TRUE(std::none_of(firstNode, c.end(), [](const std::wstring& s) {
        return s.find(L"Printer") != std::wstring::npos || s.rfind(L"DeleteJob", 0) == 0;
    }));
    // Jobs are listed from index 0 with a count of 0xffffffff.
    EXPECT_EQ(sys.CallsStartingWith(L"EnumJobs Shared"),
              (std::vector<std::wstring>{L"EnumJobs Shared 0 0xffffffff"}));
    // Each printer that was opened was closed again.
    EXPECT_EQ(sys.openPrinterHandles, 0);
}

// The first run deletes job 3, the printer and queue node SWD\Q9, and returns 0 because no node
// asked for a reboot.
TEST(RemovePrintersTest, PlaceholderEntryAndASecondRun) {
    FakeDriverSystem sys;
    sys.printers[L"Front desk"].jobs = {{3, L"a"}};
    sys.nodes = {{L"SWD\\Q9", {}}};
    // A "(Deleted)" placeholder: no printer node and no USB node, only its queue.
    const std::vector<FULL_DEV_ENTRY> entries = {
        Entry(L"", {Printer(L"(Deleted)", L"", {Queue(L"Front desk", L"SWD\\Q9")})})};
    auto log = std::make_shared<RecordingLogger>();
    // The empty USB id and printer id give no uninstall call and no row.
    EXPECT_EQ(RemovePrinters(sys, entries, log, 0), 0u);
    ExpectRows(*log, {
                         {I, L"=== NEW DELETE TRANSACTION FOR 1 PRINTERS / 1 QUEUES ==="},
                         {I, L"Opened 'Front desk' in Spooler"},
                         {S, L" * Deleted job #3 (a) in Spooler"},
                         {S, L"Printer 'Front desk' deleted in Spooler"},
                         {I, L"Spooler tasks done."},
                         {I, L"Processing device "},
                         {I, L"  Removing print queues in devtree"},
                         {S, L"  * Deleted 'Front desk' queue in devtree. Reboot needed: false"},
                         {I, L"  Removing printers in devtree"},
                         {I, L"Device configuration tasks done."},
                     });
    // Only the queue's node was uninstalled; empty ids are skipped rather than passed down.
    EXPECT_EQ(sys.CallsStartingWith(L"UninstallDevice"),
              (std::vector<std::wstring>{L"UninstallDevice SWD\\Q9"}));

    // Run again: everything is gone, so only the frame rows remain.
    log = std::make_shared<RecordingLogger>();
    // On the second run "Front desk" was erased at close, so its open fails silently, and SWD\Q9
    // was erased, so its uninstall gets NoSuchDevinst with no row.
    EXPECT_EQ(RemovePrinters(sys, entries, log, 0), 0u);
    ExpectRows(*log, {
                         {I, L"=== NEW DELETE TRANSACTION FOR 1 PRINTERS / 1 QUEUES ==="},
                         {I, L"Spooler tasks done."},
                         {I, L"Processing device "},
                         {I, L"  Removing print queues in devtree"},
                         {I, L"  Removing printers in devtree"},
                         {I, L"Device configuration tasks done."},
                     });
}

namespace {
// The machine of the full driver removal: two store devices (one INF also a
// package's), spooler drivers whose INF paths differ only in case, files in both
// cache folders held by a WMI provider host and by another program.
struct DriverMachine {
    // A fresh fake per machine; the constructor fills in every table the full removal reads.
    FakeDriverSystem sys;
    MemoryDeviceTree tree;
    // Counts calls of the refresh callback passed to RemoveDrivers.
    int refreshed = 0;

    DriverMachine() {
        // Adds a device store object whose class property is the 16 raw bytes of the printer class
        // GUID, plus string properties for provider, matching id, INF and instance id.
        auto device = [&](const std::wstring& name, const std::wstring& inf,
                          const std::wstring& id) {
            sys.storeObjects.push_back({drvstore::kDeviceObject, name, {}});
            auto& o = sys.storeObjects.back();
            sys.SetStoreBytes(
                o, drvstore::DeviceClassGuid,
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&devclass::Printer),
                                     reinterpret_cast<const uint8_t*>(&devclass::Printer) + 16));
            sys.SetStoreString(o, drvstore::DeviceDriverProvider, L"ORVA");
            sys.SetStoreString(o, drvstore::DeviceMatchingDeviceId,
                               L"USBPRINT\\ORVATagmate_7W9D03");
            sys.SetStoreString(o, drvstore::DeviceDriverInfPath, inf);
            sys.SetStoreString(o, drvstore::DeviceInstanceId, id);
        };
        device(L"d1", L"oem5.inf", L"USBPRINT\\D1");
        device(L"d2", L"oem6.inf", L"USBPRINT\\D2");
        // Any command whose line contains the first text throws, so removing device D2 fails. Any
        // command containing oem8.inf throws, so that package's deletion fails.
        sys.failingCommands.push_back({L"USBPRINT\\D2", "Removing device failed: in use\r\n"});
        sys.failingCommands.push_back({L"oem8.inf", "Deleting the driver package failed"});
        // Adds a package store object; its class property is again the printer GUID bytes, and its
        // provider and INF name vary per package.
        auto package = [&](const std::wstring& name, const std::wstring& inf,
                           const std::wstring& provider) {
            sys.storeObjects.push_back({drvstore::kPackageObject, name, {}});
            auto& o = sys.storeObjects.back();
            sys.SetStoreBytes(
                o, drvstore::PackageKey(13),
                std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&devclass::Printer),
                                     reinterpret_cast<const uint8_t*>(&devclass::Printer) + 16));
            sys.SetStoreString(o, drvstore::PackageKey(12), provider);
            sys.SetStoreString(o, drvstore::PackageKey(3), L"tm7xx.inf");
            sys.SetStoreString(o, drvstore::PackageKey(2), inf);
        };
        package(L"p1", L"oem5.inf", L"ORVA");
        package(L"p2", L"oem8.inf", L"ORVA");
        // Another maker whose name starts like ours keeps its package.
        package(L"p3", L"oem11.inf", L"ORVA Labs");

        // OEM5.INF and oem5.inf differ only in case; the expected rows delete package oem5.inf
        // once. The second driver's hardware id has a different prefix, and it appears in no
        // expected row.
        auto driver = [&](const std::wstring& name, const std::wstring& hwid,
                          const std::wstring& inf) {
            SpoolerDriver d;
            d.name = name;
            d.hardwareId = hwid;
            d.infPath = inf;
            sys.spoolerDrivers.push_back(d);
        };
        driver(L"ORVA Tagmate 7W", L"USBPRINT\\ORVATagmate_7W9D03", L"C:\\Windows\\INF\\OEM5.INF");
        driver(L"Contoso Laser", L"USBPRINT\\ContosoLaser", L"C:\\Windows\\INF\\oem2.inf");
        driver(L"ORVA Tagmate 750", L"usbprint\\orvatagmate_7501b2e",
               L"c:\\windows\\inf\\oem5.inf");
        driver(L"ORVA Tagdeck Office 840", L"USBPRINT\\ORVATagdeck_840B6E0",
               L"C:\\Windows\\INF\\oem9.inf");
        // The last driver's removal is refused, and its package (lower-cased path) gives
        // FileNotFound.
        sys.driverDeleteErrors[L"ORVA Tagdeck Office 840"] = winerror::AccessDenied;
        sys.packageDeleteErrors[L"c:\\windows\\inf\\oem9.inf"] = winerror::FileNotFound;

        // Three files: two in the spool driver folder's "3" subfolder and one in the system
        // folder.
        sys.files = {L"C:\\spool\\drivers\\x64\\3\\tm750.gpd",
                     L"C:\\spool\\drivers\\x64\\3\\tm7xx.dll",
                     L"C:\\windows\\system32\\tm7xxmon.dll"};
        // Process 100 holds the system-folder file and runs the WMI provider host image, the only
        // one the expected calls terminate.
        sys.processes[100] = {L"C:\\Windows\\System32\\wbem\\WmiPrvSE.exe",
                              {L"C:\\windows\\system32\\tm7xxmon.dll"}};
        // Process 200 holds tm7xx.dll and is never terminated, so that file's delete gets error
        // 32.
        sys.processes[200] = {L"C:\\Apps\\viewer.exe", {L"C:\\spool\\drivers\\x64\\3\\tm7xx.dll"}};
        // Its path holds the provider's name, but not at its end: it is left alone too.
        sys.processes[300] = {L"C:\\WmiPrvSE.exe.tools\\helper.exe",
                              {L"C:\\spool\\drivers\\x64\\3\\tm750.gpd"}};
        // Process 400 cannot be opened (canOpen false) but still holds tm7xx.dll.
        sys.processes[400] = {
            L"C:\\Windows\\notepad.exe", {L"C:\\spool\\drivers\\x64\\3\\tm7xx.dll"}, false};

        // The spooler runs with one running dependent, so stopping it must stop the dependent
        // first.
        sys.services[L"Spooler"].status.currentState = svc::Running;
        sys.services[L"Spooler"].dependents = {L"Fax"};
        sys.services[L"Fax"].status.currentState = svc::Running;
    }
    // Returns RemoveDrivers' result; the lambda counts each reload request.
    bool Run(const std::shared_ptr<RecordingLogger>& log) {
        return RemoveDrivers(sys, tree, log, 0, [this] { ++refreshed; });
    }
};
} // namespace

// Two store devices are removed via pnputil; D2's command throws and its message ends the row.
// Three spooler drivers and three INFs (oem5, oem6, oem8; p3's provider only starts like the
// maker's) are removed. Process 100 is terminated, which frees tm7xxmon.dll; the two spool files
// stay held by 200/300/400 and fail with 32.
TEST(RemoveDriversTest, EveryStepInOrderWithItsSetsAndCounts) {
    DriverMachine m;
    auto log = std::make_shared<RecordingLogger>();
    EXPECT_TRUE(m.Run(log));
    const Exception deviceFailure(1, "Removing device failed: in use\r\n");
    ExpectRows(
        *log,
        {
            {I, L"=== NEW DELETE TRANSACTION FOR 0 PRINTERS / 0 QUEUES ==="},
            {I, L"Spooler tasks done."},
            {I, L"Device configuration tasks done."},
            {I, L"Spooler/Setup-backed removal done. Reboot is needed by 0 removed instances."},
            {I, L"Removing 2 devices via Driver Store"},
            {S, L"  * Removed USBPRINT\\ORVATagmate_7W9D03 (USBPRINT\\D1) via Driver Store"},
            {E, L"  * Remove USBPRINT\\ORVATagmate_7W9D03 via Driver Store failed: " +
                    Thrown(deviceFailure)},
            {I, L"=== NEW DELETE TRANSACTION FOR 3 SPOOLER DRIVERS / 3 INFs ==="},
            {I, L"Deleting Drivers via Spooler"},
            {S, L"  * Removed Spooler Driver: ORVA Tagmate 7W"},
            {S, L"  * Removed Spooler Driver: ORVA Tagmate 750"},
            {E, L"  * Remove Spooler Driver 'ORVA Tagdeck Office 840' failed: " +
                    Err(winerror::AccessDenied)},
            {I, L"Deleting Driver Packages via Spooler"},
            {S, L"  * Removed Spooler Driver Package: c:\\windows\\inf\\oem5.inf"},
            {E, L"  * Remove Spooler Driver Package 'c:\\windows\\inf\\oem9.inf' failed: " +
                    Err(winerror::FileNotFound)},
            {I, L"Removing 3 driver INFs via pnputil"},
            {S, L"  * Removed oem5.inf"},
            {S, L"  * Removed oem6.inf"},
            {E, L"  * Remove oem8.inf failed: Deleting the driver package failed"},
            {I, L"Stopping Spooler to release cached files"},
            {I, L"Initiating Restart Manager to check file locks for 3 files"},
            {I,
             L"  * Terminating C:\\Windows\\System32\\wbem\\WmiPrvSE.exe to unlock driver files"},
            {E, L"  * File delete failed: C:\\spool\\drivers\\x64\\3\\tm7xx.dll. Error 32"},
            {E, L"  * File delete failed: C:\\spool\\drivers\\x64\\3\\tm750.gpd. Error 32"},
            {I, L"  * Deleted: C:\\windows\\system32\\tm7xxmon.dll"},
            {I, L"Restoring (restarting) Spooler"},
            {I, L"All tasks done. Reloading driver info."},
        });
    const std::wstring tool = L"\"C:\\windows\\system32\\pnputil.exe\"";
    // Each command quotes the tool path and its argument; device removals come before INF
    // deletions.
    EXPECT_EQ(m.sys.CallsStartingWith(L"RunCommand"),
              (std::vector<std::wstring>{
                  L"RunCommand " + tool + L" /remove-device \"USBPRINT\\D1\" /subtree",
                  L"RunCommand " + tool + L" /remove-device \"USBPRINT\\D2\" /subtree",
                  L"RunCommand " + tool + L" /d \"oem5.inf\" /f",
                  L"RunCommand " + tool + L" /d \"oem6.inf\" /f",
                  L"RunCommand " + tool + L" /d \"oem8.inf\" /f"}));
    // Two package deletes: oem5.inf once despite its two spellings, and oem9.inf.
    EXPECT_EQ(m.sys.CallsStartingWith(L"DeletePrinterDriverPackage").size(), 2u);
    EXPECT_EQ(m.sys.CallsStartingWith(L"TerminateProcess"),
              (std::vector<std::wstring>{L"TerminateProcess 100 0"}));
    EXPECT_FALSE(m.sys.processes[200].terminated);
    EXPECT_FALSE(m.sys.processes[300].terminated);
    // The spooler's dependents stop first; the spooler comes back, the dependents stay stopped.
    EXPECT_EQ(
        m.sys.CallsStartingWith(L"ControlService"),
        (std::vector<std::wstring>{L"ControlService Stop Fax", L"ControlService Stop Spooler"}));
    // The fake's afterStart is empty, so StartService leaves the Spooler Running at once.
    EXPECT_EQ(m.sys.services[L"Spooler"].status.currentState, svc::Running);
    EXPECT_EQ(m.refreshed, 1);
    // Nothing is left held.
    EXPECT_EQ(m.sys.openSessions, 0);
    EXPECT_EQ(m.sys.openProcessHandles, 0);
    EXPECT_EQ(m.sys.openServiceHandles, 0);
    // One busy indicator was shown and it was released.
    EXPECT_EQ(m.sys.busyShown, 1);
    EXPECT_EQ(m.sys.busyActive, 0);
    EXPECT_EQ(m.sys.calls.back(), L"RmEndSession");
}

// The store load error makes both store fetches fail with that error, and the refused manager
// makes both the stop and the start fail. With no Restart Manager session nothing is terminated,
// so all three files stay held and fail with 32. Removal still runs every step to the end.
TEST(RemoveDriversTest, FailingStoreSpoolerAndRestartManagerStillRunToTheEnd) {
    DriverMachine m;
    m.sys.storeLoadError = winerror::ModNotFound;
    m.sys.refuseManager = true;
    m.sys.rmFails = true;
    // With no spooler drivers and the store unreadable, the second transaction counts 0 drivers
    // and 0 INFs.
    m.sys.spoolerDrivers.clear();
    auto log = std::make_shared<RecordingLogger>();
    m.Run(log);
    const Win32Exception missing(winerror::ModNotFound);
    ExpectRows(
        *log,
        {
            {I, L"=== NEW DELETE TRANSACTION FOR 0 PRINTERS / 0 QUEUES ==="},
            {I, L"Spooler tasks done."},
            {I, L"Device configuration tasks done."},
            {I, L"Spooler/Setup-backed removal done. Reboot is needed by 0 removed instances."},
            {E, L"Driver store devices fetch failed: " + Thrown(missing)},
            {E, L"Driver store packages fetch failed: " + Thrown(missing)},
            {I, L"=== NEW DELETE TRANSACTION FOR 0 SPOOLER DRIVERS / 0 INFs ==="},
            {I, L"Deleting Drivers via Spooler"},
            {I, L"Deleting Driver Packages via Spooler"},
            {I, L"Removing 0 driver INFs via pnputil"},
            {I, L"Stopping Spooler to release cached files"},
            {E, L"Spooler stop failed: OpenSCManager failed"},
            {I, L"Initiating Restart Manager to check file locks for 3 files"},
            {E, L"  * File delete failed: C:\\spool\\drivers\\x64\\3\\tm7xx.dll. Error 32"},
            {E, L"  * File delete failed: C:\\spool\\drivers\\x64\\3\\tm750.gpd. Error 32"},
            {E, L"  * File delete failed: C:\\windows\\system32\\tm7xxmon.dll. Error 32"},
            {I, L"Restoring (restarting) Spooler"},
            {E, L"Spooler start failed: OpenSCManager failed"},
            {I, L"All tasks done. Reloading driver info."},
        });
    EXPECT_TRUE(m.sys.CallsStartingWith(L"TerminateProcess").empty());
    EXPECT_TRUE(m.sys.CallsStartingWith(L"RmEndSession").empty()); // no session was made
}

// A stopped spooler is not stopped again, and it is started once afterwards with no arguments.
// With `files` cleared nothing exists, so no files are registered. The device tree holds one of
// the maker's printers (USB node, printer node, queue), which the first transaction counts.
TEST(RemoveDriversTest, StoppedSpoolerAndMissingFilesAndAPrinterOnTheMachine) {
    DriverMachine m;
    m.sys.services[L"Spooler"].status.currentState = svc::Stopped;
    m.sys.files.clear();
    m.sys.storeObjects.clear();
    m.sys.spoolerDrivers.clear();
    // One of the maker's printers, with its queue.
    const GUID container{5, 6, 7, {1, 2, 3, 4, 5, 6, 7, 8}};
    auto common = [&](DevInst n, const std::wstring& name, const std::wstring& id,
                      const std::wstring& parent) {
        m.tree.SetString(n, devpkey::Name, name);
        m.tree.SetGuid(n, devpkey::ContainerId, container);
        m.tree.SetString(n, devpkey::InstanceId, id);
        m.tree.SetString(n, devpkey::Parent, parent);
        m.tree.SetBool(n, devpkey::IsPresent, true);
    };
    const DevInst usb = m.tree.AddNode(devclass::Usb);
    m.tree.SetMultiString(usb, devpkey::HardwareIds,
                          {fmt::format(L"USB\\VID_{:04X}&PID_0141&REV_0100", kMakerVendorId)});
    common(usb, L"USB Printing Support", kUsbA, L"USB\\ROOT_HUB30\\4&1");
    m.tree.AddInterface(devclass::UsbPrintInterface, usb, kSpintActive, L"\\\\?\\usb#1");
    const DevInst prn = m.tree.AddNode(devclass::Printer);
    m.tree.SetMultiString(prn, devpkey::HardwareIds, {std::wstring(FindModel(1)->hardwareId)});
    common(prn, L"ORVA Tagmate 750", L"USBPRINT\\P1", kUsbA);
    const DevInst q = m.tree.AddNode(devclass::PrintQueue);
    m.tree.SetString(q, devpkey::DrvPkgModel, std::wstring(FindModel(1)->displayName));
    m.tree.SetString(q, devpkey::Manufacturer, L"ORVA");
    common(q, L"Shipping", L"SWD\\Q1", L"USBPRINT\\P1");
    m.sys.printers[L"Shipping"];
    // The printer node asks for a reboot, which gives "needed by 1 removed instances".
    m.sys.nodes = {{L"SWD\\Q1", {}}, {L"USBPRINT\\P1", {true, 0}}, {kUsbA, {}}};

    auto log = std::make_shared<RecordingLogger>();
    m.Run(log);
    const std::vector<std::wstring> texts = log->texts();
    EXPECT_EQ(texts.front(), L"=== NEW DELETE TRANSACTION FOR 1 PRINTERS / 1 QUEUES ===");
    EXPECT_NE(
        std::find(texts.begin(), texts.end(),
                  L"Spooler/Setup-backed removal done. Reboot is needed by 1 removed instances."),
        texts.end());
    const auto stopping =
        std::find(texts.begin(), texts.end(), L"Stopping Spooler to release cached files");
    ASSERT_NE(stopping, texts.end());
    // With 0 existing files the Restart Manager row is followed directly by the restore row.
    EXPECT_EQ(*(stopping + 1), L"Initiating Restart Manager to check file locks for 0 files");
    EXPECT_EQ(*(stopping + 2), L"Restoring (restarting) Spooler");
    EXPECT_TRUE(m.sys.CallsStartingWith(L"ControlService").empty());
    EXPECT_EQ(m.sys.CallsStartingWith(L"StartService"),
              (std::vector<std::wstring>{L"StartService Spooler 0"}));
    EXPECT_TRUE(m.sys.CallsStartingWith(L"RmRegisterFiles").empty()); // nothing to register
    EXPECT_EQ(m.sys.services[L"Spooler"].status.currentState, svc::Running);
}

// tm7xxui.dll is not among the machine's files, but checking it returns AccessDenied. The run
// stops before any service call or file delete, returns false, still refreshes once and releases
// the busy indicator.
TEST(RemoveDriversTest, AFileThatCannotBeCheckedStopsBeforeTheSpoolerIsTouched) {
    DriverMachine m;
    m.sys.fileCheckErrors[L"C:\\spool\\drivers\\x64\\3\\tm7xxui.dll"] = winerror::AccessDenied;
    auto log = std::make_shared<RecordingLogger>();
    EXPECT_FALSE(m.Run(log));
    // What went before the stop is gone: the page's list is read again.
    EXPECT_EQ(m.refreshed, 1);
    EXPECT_EQ(
        log->rows().back(),
        (LogRow{E,
                L"Cannot tell whether C:\\spool\\drivers\\x64\\3\\tm7xxui.dll exists, the driver "
                L"files stay: " +
                    Err(winerror::AccessDenied)}));
    EXPECT_TRUE(m.sys.CallsStartingWith(L"OpenSCManager").empty());
    EXPECT_TRUE(m.sys.CallsStartingWith(L"DeleteFile").empty());
    EXPECT_EQ(m.sys.busyActive, 0);
}

// Each case breaks one folder: a nonzero spooler error is thrown while reading the folder, or the
// folder is empty, relative or drive-relative, or the system folder is empty. The relative names
// in `here` are what file steps joined onto such folders would reach. The run must refuse with the
// single row, leave files and drivers as they were, and make none of the listed calls; the
// "DriverStore" prefix covers every store call.
TEST(RemoveDriversTest, UnknownDriverFolderRefusesWithOneRowAndRemovesNothing) {
    // The spooler is stopped (it cannot name its folder), answers with no
    // folder or a relative one, or the system folder is unknown: the file steps
    // would name files in the current folder, here those of an unpacked driver.
    struct Case {
        const char* what;
        uint32_t spoolError;
        std::wstring spoolDirectory;
        std::wstring systemDirectory;
        std::wstring reason;
    };
    const std::wstring spoolOk = L"C:\\spool\\drivers\\x64", systemOk = L"C:\\windows\\system32";
    const Case cases[] = {
        {"spooler stopped", 1722, spoolOk, systemOk, Thrown(Win32Exception(1722))},
        {"empty spooler folder", 0, L"", systemOk, L"The spooler's driver folder is unknown ('')"},
        {"relative spooler folder", 0, L"drivers", systemOk,
         L"The spooler's driver folder is unknown ('drivers')"},
        {"drive-relative spooler folder", 0, L"C:drivers", systemOk,
         L"The spooler's driver folder is unknown ('C:drivers')"},
        {"empty system folder", 0, spoolOk, L"", L"The system folder is unknown ('')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriverMachine m;
        m.sys.spoolDirectoryError = c.spoolError;
        m.sys.spoolDirectory = c.spoolDirectory;
        m.sys.systemDirectory = c.systemDirectory;
        const std::set<std::wstring> here = {L"tm7xx.dll", L"tm7xx.ini", L"tm750.gpd",
                                             L"3\\tm7xx.dll", L"drivers\\3\\tm7xx.dll"};
        m.sys.files.insert(here.begin(), here.end());
        const std::set<std::wstring> before = m.sys.files;
        const size_t drivers = m.sys.spoolerDrivers.size();
        auto log = std::make_shared<RecordingLogger>();
        EXPECT_FALSE(m.Run(log));
        ExpectRows(*log,
                   {{E, L"The driver folders cannot be read, nothing was removed: " + c.reason}});
        EXPECT_EQ(m.sys.files, before);
        EXPECT_EQ(m.sys.spoolerDrivers.size(), drivers);
        for (const wchar_t* call : {L"DeleteFile", L"RunCommand", L"DeletePrinterDriver",
                                    L"UninstallDevice", L"OpenSCManager", L"DriverStore"})
            EXPECT_TRUE(m.sys.CallsStartingWith(call).empty()) << ToUtf8(call);
        // Even a refused run refreshes once and releases the busy indicator.
        EXPECT_EQ(m.refreshed, 1);
        EXPECT_EQ(m.sys.busyActive, 0);
    }
}

TEST(RemoveDriversTest, AFileAlreadyGoneCountsAsDeleted) {
    // Between the existence test and the deletion the file went (or its folder).
    for (const uint32_t gone : {winerror::FileNotFound, winerror::PathNotFound}) {
        DriverMachine m;
        m.sys.processes.clear();
        m.sys.fileDeleteErrors[L"C:\\spool\\drivers\\x64\\3\\tm7xx.dll"] = gone;
        auto log = std::make_shared<RecordingLogger>();
        EXPECT_TRUE(m.Run(log));
        const std::vector<LogRow> rows = log->rows();
        const auto at = std::find(rows.begin(), rows.end(),
                                  LogRow{I, L"  * Deleted: C:\\spool\\drivers\\x64\\3\\tm7xx.dll"});
        EXPECT_NE(at, rows.end()) << gone;
        EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [](const LogRow& r) {
            return r.text.find(L"File delete failed") != std::wstring::npos;
        }));
    }
}

// net.inf has a non-printer class and broken.inf has no class entry, so both give one warning row,
// no busy indicator, no install call and no refresh. A printer INF is installed and refreshes
// once, even when the install fails.
TEST(InstallDriverTest, PrinterInfInstallsOthersAreRefusedWithOneRow) {
    // A class GUID other than the printer class.
    GUID other{0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    struct Case {
        const wchar_t* inf;
        uint32_t installError;
        bool reboot;
        std::vector<LogRow> rows;
        int refreshes;
    };
    const Case cases[] = {
        {L"C:\\drv\\net.inf",
         0,
         false,
         {{W, L"Inf file is not a printer driver: C:\\drv\\net.inf"}},
         0},
        {L"C:\\drv\\broken.inf",
         0,
         false,
         {{W, L"Inf file is not a printer driver: C:\\drv\\broken.inf"}},
         0},
        {L"C:\\drv\\tm7xx.inf",
         0,
         true,
         {{I, L"Installing driver from C:\\drv\\tm7xx.inf"},
          {S, L"Driver installed. Reboot needed: true"}},
         1},
        {L"C:\\drv\\tm7xx.inf",
         0,
         false,
         {{I, L"Installing driver from C:\\drv\\tm7xx.inf"},
          {S, L"Driver installed. Reboot needed: false"}},
         1},
        {L"C:\\drv\\tm7xx.inf",
         winerror::AccessDenied,
         false,
         {{I, L"Installing driver from C:\\drv\\tm7xx.inf"},
          {E, L"Driver install failed: " + Thrown(Win32Exception(winerror::AccessDenied))}},
         1},
    };
    for (const Case& c : cases) {
        FakeDriverSystem sys;
        sys.infClasses[L"C:\\drv\\net.inf"] = other;
        sys.infClasses[L"C:\\drv\\tm7xx.inf"] = devclass::Printer;
        sys.installError = c.installError;
        sys.installReboot = c.reboot;
        auto log = std::make_shared<RecordingLogger>();
        int refreshes = 0;
        // True only when the install ran, refreshed and returned 0.
        EXPECT_EQ(InstallDriver(sys, c.inf, log, 0, [&] { ++refreshes; }),
                  c.installError == 0 && c.refreshes == 1);
        ExpectRows(*log, c.rows);
        EXPECT_EQ(refreshes, c.refreshes) << ToUtf8(c.inf);
        EXPECT_EQ(sys.busyShown, c.refreshes);
        EXPECT_EQ(sys.busyActive, 0);
        EXPECT_EQ(sys.CallsStartingWith(L"InstallDriver").size(), static_cast<size_t>(c.refreshes));
    }
}

// A failure code of 0 becomes GenFailure; a nonzero code passes through unchanged.
TEST(SystemCallErrorTest, AFailedCallThatLeftNoLastErrorIsStillAFailure) {
    EXPECT_EQ(FailedCallError(0), winerror::GenFailure);
    EXPECT_EQ(FailedCallError(winerror::AccessDenied), winerror::AccessDenied);

    // What the adapter reports for a refused install, open and delete that
    // left the last error at 0: each is a failure row, none reads as done.
    const uint32_t noError = FailedCallError(0);
    FakeDriverSystem sys;
    sys.infClasses[L"C:\\drv\\tm7xx.inf"] = devclass::Printer;
    // The install fails with the mapped code, so the row is an error, not a success.
    sys.installError = noError;
    auto log = std::make_shared<RecordingLogger>();
    EXPECT_FALSE(InstallDriver(sys, L"C:\\drv\\tm7xx.inf", log, 0, {}));
    EXPECT_EQ(log->rows().back(),
              (LogRow{E, L"Driver install failed: " + Thrown(Win32Exception(noError))}));

    sys.printers[L"Shipping"].openError = noError;
    log = std::make_shared<RecordingLogger>();
    // Row 0 is the transaction header, so row 1 is the open warning; since the open failed no jobs
    // are listed.
    RemovePrinters(sys, {Entry(L"", {Printer(L"P", L"", {Queue(L"Shipping", L"")})})}, log, 0);
    EXPECT_EQ(log->rows()[1],
              (LogRow{W, L"Failed to open 'Shipping' in Spooler. " + Err(noError)}));
    EXPECT_TRUE(sys.CallsStartingWith(L"EnumJobs").empty());
}
