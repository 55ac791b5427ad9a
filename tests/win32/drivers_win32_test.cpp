// The driver catalog, pnputil runs and the printer removal against real things
// under Wine: our drvstore.dll and pnputil.exe stand-ins beside the test program
// (loaded and started by the real code paths), Wine's spooler with printers
// added by AddPrinterW and a job from StartDocPrinterW, and root-enumerated
// device nodes in the prefix's device tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <setupapi.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>

#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/text.h"
#include "devices/device_tree.h"
#include "drivers/driver_catalog.h"
#include "drivers/removal.h"
#include "drivers/run_command.h"
#include "drivers/spooler_enum.h"
#include "tests/support/test_support.h"
#include "tests/win32/recording_system.h"

using namespace orva::common;
using orva::test::LogRow;
using orva::test::RecordingLogger;
using orva::test::RecordingSystem;
using orva::test::TempDir;

namespace {
std::filesystem::path ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

class ScopedEnv {
  public:
    ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_, nullptr); }

  private:
    const wchar_t* name_;
};

// The process's current folder for as long as it lives.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::filesystem::path& folder) {
        wchar_t old[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, old);
        old_ = old;
        SetCurrentDirectoryW(folder.c_str());
    }
    ~CurrentFolder() { SetCurrentDirectoryW(old_.c_str()); }

  private:
    std::wstring old_;
};

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char kDeviceFmt[] = "{A45C254E-DF1C-4EFD-8020-67D146A850E0}";
const char kDriverFmt[] = "{A8B865DD-2E3D-4094-AD97-E593A70C75D6}";
const char kInstanceFmt[] = "{78C34FC8-104A-4ACA-9EA4-524D52996E57}";
const char kPackageFmt[] = "{8163EB01-142C-4F7A-94E1-A274CC47DBBA}";
// The Printer class GUID's bytes as the store holds them.
const char kPrinterClassHex[] = "79E9364D25E3CE11BFC108002BE10318";

std::string Device(const std::string& name, const char* classHex, const std::string& provider,
                   const std::string& matching) {
    std::string s = "object 7 " + name + "\n";
    if (classHex)
        s += std::string("hex ") + kDeviceFmt + " 10 " + classHex + "\n";
    s += std::string("str ") + kDriverFmt + " 9 " + provider + "\n";
    s += std::string("str ") + kDriverFmt + " 8 " + matching + "\n";
    s += std::string("str ") + kDriverFmt + " 5 " + name + ".inf\n";
    s += std::string("str ") + kInstanceFmt + " 256 USBPRINT\\" + name + "\\1\n";
    return s;
}

std::string Package(const std::string& name, const std::string& provider,
                    const std::string& original) {
    std::string s = "object 2 " + name + "\n";
    s += std::string("hex ") + kPackageFmt + " 13 " + kPrinterClassHex + "\n";
    s += std::string("str ") + kPackageFmt + " 12 " + provider + "\n";
    s += std::string("str ") + kPackageFmt + " 3 " + original + "\n";
    s += std::string("str ") + kPackageFmt + " 2 oem42.inf\n";
    s += std::string("str ") + kPackageFmt + " 32 ORVA TM7xx printer driver\n";
    return s;
}
} // namespace

// Runs before the stand-in is put in place: Wine has no drvstore.dll of its own.
TEST(DriverStoreWin32Test, AMissingLibraryIsAWin32Exception) {
    const std::filesystem::path beside = ProgramFolder() / "drvstore.dll";
    std::error_code ignored;
    std::filesystem::remove(beside, ignored);
    if (std::filesystem::exists(beside))
        GTEST_SKIP() << "drvstore.dll is in use beside the test program";
    try {
        GetDriverStoreDevices(SystemDriverApi());
        ADD_FAILURE() << "the store was read without a library";
    } catch (const Win32Exception& e) {
        EXPECT_EQ(e.code(), static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
    }
    EXPECT_THROW(GetDriverStorePackages(SystemDriverApi()), Win32Exception);
}

TEST(DriverStoreWin32Test, TheStandInIsLoadedByNameAndFiltered) {
    // (libstdc++'s copy_file cannot overwrite under Wine.)
    ASSERT_TRUE(CopyFileW(FromUtf8(TM7XX_DRVSTORE_STANDIN_PATH).c_str(),
                          (ProgramFolder() / "drvstore.dll").c_str(), FALSE))
        << GetLastError();
    TempDir dir;
    const std::filesystem::path script = dir / "store.txt";
    ScopedEnv env(L"TM7XX_DRVSTORE_SCRIPT", orva::test::WidePath(script));
    std::ofstream(script)
        << Device("good", kPrinterClassHex, "ORVA", "USBPRINT\\ORVATagmate_750_D914")
        << Device("noclass", nullptr, "ORVA", "USBPRINT\\ORVATagmate_750_D914")
        << Device("maker", kPrinterClassHex, "Contoso", "USBPRINT\\ORVATagmate_750_D914")
        << Device("model", kPrinterClassHex, "orva", "USBPRINT\\ORVATagmate_750_D915")
        << Package("pkg1", "ORVA", "tm7xx_x64.inf") << Package("pkg2", "ORVA", "labels.inf")
        << Package("pkg3", "Contoso", "tm7xx.inf");
    const std::vector<DRVSTORE_DEVICE> devices = GetDriverStoreDevices(SystemDriverApi());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].matchingDeviceId, L"USBPRINT\\ORVATagmate_750_D914");
    EXPECT_EQ(devices[0].infPath, L"good.inf");
    EXPECT_EQ(devices[0].instanceId, L"USBPRINT\\good\\1");
    const std::vector<DRVSTORE_PACKAGE> packages = GetDriverStorePackages(SystemDriverApi());
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].packageName, L"ORVA TM7xx printer driver");
    EXPECT_EQ(packages[0].infName, L"oem42.inf");
    EXPECT_EQ(packages[0].originalInf, L"tm7xx_x64.inf");
    EXPECT_EQ(packages[0].driverVersionText, L"0.0.0.0");

    // A date of six bytes fails the whole list.
    std::ofstream(script, std::ios::app)
        << Package("pkg4", "ORVA", "TM7XX.inf") << "hex " << kPackageFmt << " 26 010203040506\n";
    try {
        GetDriverStorePackages(SystemDriverApi());
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Buffer size does not match type size");
    }
    // A refused enumeration carries the library's error.
    std::ofstream(script) << "enumfail 5\n";
    try {
        GetDriverStoreDevices(SystemDriverApi());
        ADD_FAILURE();
    } catch (const Win32Exception& e) {
        EXPECT_EQ(e.code(), 5u);
    }
}

TEST(PnpUtilWin32Test, TheStandInBesideTheProgramRunsWithQuotedArguments) {
    TempDir dir;
    const std::filesystem::path record = dir / "cmd.txt", output = dir / "out.txt";
    ScopedEnv r(L"TM7XX_PNPUTIL_RECORD", orva::test::WidePath(record));
    ScopedEnv o(L"TM7XX_PNPUTIL_OUTPUT", orva::test::WidePath(output));

    // Exit code 0 with warnings: no exception.
    std::ofstream(output, std::ios::binary) << "Warning: the driver package is in use.\r\n";
    EXPECT_NO_THROW(PnpUtilDeleteDriver(SystemDriverApi(), L"oem7.inf", true));
    const std::string tool = "\"" + ToUtf8(SystemDriverApi().PnpUtilPath()) + "\"";
    EXPECT_EQ(ToUtf8(SystemDriverApi().PnpUtilPath()),
              ToUtf8(orva::test::WidePath(ProgramFolder() / "pnputil.exe")));
    EXPECT_EQ(ReadText(record), tool + " /d \"oem7.inf\" /f\n");

    // A failure with 100,000 bytes of output (more than a pipe holds): no
    // deadlock, and the whole output is the message.
    std::string line(999, 'x');
    line += '\n';
    std::ofstream(output, std::ios::binary) << line;
    ScopedEnv repeat(L"TM7XX_PNPUTIL_REPEAT", L"100");
    ScopedEnv code(L"TM7XX_PNPUTIL_EXIT", L"3");
    try {
        PnpUtilRemoveDevice(SystemDriverApi(), L"ROOT\\PRINTER\\0000", true);
        ADD_FAILURE();
    } catch (const Win32Exception&) {
        ADD_FAILURE() << "the tool started";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), 3u);
        EXPECT_EQ(e.message().size(), 100000u);
        EXPECT_EQ(e.message().substr(0, 1000), line);
    }
    EXPECT_EQ(ReadText(record), tool + " /d \"oem7.inf\" /f\n" + tool +
                                    " /remove-device \"ROOT\\PRINTER\\0000\" /subtree\n");

    // A program that cannot start.
    try {
        RunCommand(L"\"Z:\\no\\such\\folder\\tool.exe\" /d x");
        ADD_FAILURE();
    } catch (const Win32Exception& e) {
        EXPECT_NE(e.code(), 0u);
    }
}

namespace {
// A printer in Wine's spooler, added with the first driver the spooler has.
class SpoolerPrinter {
  public:
    explicit SpoolerPrinter(const std::wstring& name) : name_(name) {
        // A driver of our own made of a file the prefix has: the spooler only
        // needs its files to exist.
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        std::wstring file = std::wstring(system) + L"\\wineps.drv";
        std::wstring driver = L"TM7xx Test Driver";
        DRIVER_INFO_3W di{};
        di.cVersion = 3;
        di.pName = driver.data();
        di.pDriverPath = file.data();
        di.pDataFile = file.data();
        di.pConfigFile = file.data();
        driverAdded_ =
            AddPrinterDriverExW(nullptr, 3, reinterpret_cast<BYTE*>(&di), APD_COPY_NEW_FILES);
        if (!driverAdded_) {
            error_ = GetLastError();
            return;
        }
        PRINTER_INFO_2W info{};
        info.pPrinterName = name_.data();
        info.pPortName = const_cast<wchar_t*>(L"FILE:");
        info.pDriverName = driver.data();
        info.pPrintProcessor = const_cast<wchar_t*>(L"WinPrint");
        info.pDatatype = const_cast<wchar_t*>(L"RAW");
        handle_ = AddPrinterW(nullptr, 2, reinterpret_cast<BYTE*>(&info));
        error_ = handle_ ? 0 : GetLastError();
    }
    ~SpoolerPrinter() {
        Close();
        HANDLE h = nullptr;
        PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
        if (OpenPrinterW(name_.data(), &h, &all)) { // left over when the test failed
            DeletePrinter(h);
            ClosePrinter(h);
        }
        if (driverAdded_)
            DeletePrinterDriverW(nullptr, nullptr, const_cast<wchar_t*>(L"TM7xx Test Driver"));
    }
    void Close() {
        if (handle_)
            ClosePrinter(handle_);
        handle_ = nullptr;
    }
    bool Added() const { return handle_ != nullptr; }
    DWORD Error() const { return error_; }
    HANDLE get() const { return handle_; }

  private:
    std::wstring name_;
    HANDLE handle_ = nullptr;
    DWORD error_ = 0;
    bool driverAdded_ = false;
};

bool PrinterExists(const std::wstring& name) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &h, nullptr))
        return false;
    ClosePrinter(h);
    return true;
}

// Root-enumerated device nodes of our own, removed again at the end.
class RootNodes {
  public:
    ~RootNodes() {
        for (const std::wstring& id : ids_) {
            HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
            SP_DEVINFO_DATA d{};
            d.cbSize = sizeof d;
            if (SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &d))
                SetupDiRemoveDevice(set, &d);
            SetupDiDestroyDeviceInfoList(set);
        }
    }
    std::wstring Add(const GUID& cls) {
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        EXPECT_TRUE(SetupDiCreateDeviceInfoW(set, L"TM7XXDRVTEST", &cls, nullptr, nullptr,
                                             DICD_GENERATE_ID, &d));
        EXPECT_TRUE(SetupDiRegisterDeviceInfo(set, &d, 0, nullptr, nullptr, nullptr));
        wchar_t id[512] = {};
        SetupDiGetDeviceInstanceIdW(set, &d, id, 512, nullptr);
        SetupDiDestroyDeviceInfoList(set);
        ids_.push_back(id);
        return id;
    }
    static bool Exists(const std::wstring& id) {
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        const bool found = SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &d);
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

  private:
    std::vector<std::wstring> ids_;
};
} // namespace

TEST(RemovePrintersWin32Test, WinesSpoolerAndDeviceTree) {
    const std::wstring queueName = L"TM7xx Test Queue " + FromUtf8(orva::test::UniqueName("q"));
    // The queue prints to a file: the job's output goes into a folder of this
    // test's own, and so does anything the spooler writes by a relative name.
    TempDir jobs;
    CurrentFolder here(jobs.path());
    SpoolerPrinter printer(queueName);
    ASSERT_TRUE(printer.Added()) << "AddPrinterW failed: " << printer.Error();
    // A job, as an application starts one.
    std::wstring output = orva::test::WidePath(jobs / "job.prn");
    DOC_INFO_1W doc{const_cast<wchar_t*>(L"label.zpl"), output.data(),
                    const_cast<wchar_t*>(L"RAW")};
    const DWORD jobId = StartDocPrinterW(printer.get(), 1, reinterpret_cast<BYTE*>(&doc));

    RootNodes nodes;
    const std::wstring queueNode = nodes.Add(devclass::PrintQueue);
    const std::wstring printerNode = nodes.Add(devclass::Printer);
    FULL_DEV_ENTRY entry;
    entry.instanceId = L"ROOT\\TM7XXDRVTEST\\NOSUCHNODE"; // already gone
    PRN_ENTRY p;
    p.printer.name = L"ORVA Tagmate 750";
    p.printer.instanceId = printerNode;
    PQ_DEV_INFO q;
    q.name = queueName;
    q.instanceId = queueNode;
    p.queues.push_back(q);
    PQ_DEV_INFO gone;
    gone.name = L"TM7xx No Such Queue";
    p.queues.push_back(gone);
    entry.printers.push_back(p);

    // What this system reports, so the rows can be told in advance: Wine 8 lists
    // no jobs (EnumJobsW answers with none) and has DiUninstallDevice only as a
    // stub, which the adapter treats as missing.
    const DWORD jobsListed = CPrintJobs(printer.get(), 0, 0xFFFFFFFF).Count();
    const bool canUninstall = !orva::test::RunningUnderWine();

    RecordingSystem sys;
    auto log = std::make_shared<RecordingLogger>();
    const unsigned reboots = RemovePrinters(sys, {entry}, log, 0);
    printer.Close();

    auto nodeRows = [&](std::vector<LogRow>& rows) {
        rows.push_back({LogLevel::Info, L"  Removing print queues in devtree"});
        if (canUninstall)
            rows.push_back({LogLevel::Success, L"  * Deleted '" + queueName +
                                                   L"' queue in devtree. Reboot needed: false"});
        else
            rows.push_back({LogLevel::Error, L"  * Failed to delete '" + queueName +
                                                 L"' queue in devtree. " +
                                                 FormatSystemError(ERROR_PROC_NOT_FOUND)});
        rows.push_back({LogLevel::Info, L"  Removing printers in devtree"});
        if (canUninstall)
            rows.push_back(
                {LogLevel::Success,
                 L"  * Deleted 'ORVA Tagmate 750' printer in devtree. Reboot needed: false"});
        else
            rows.push_back(
                {LogLevel::Error, L"  * Failed to delete 'ORVA Tagmate 750' printer in devtree. " +
                                      FormatSystemError(ERROR_PROC_NOT_FOUND)});
        // The USB node no longer exists: nothing is said about it.
        rows.push_back({LogLevel::Info, L"Device configuration tasks done."});
    };
    std::vector<LogRow> expected = {
        {LogLevel::Info, L"=== NEW DELETE TRANSACTION FOR 1 PRINTERS / 2 QUEUES ==="},
        {LogLevel::Info, L"Opened '" + queueName + L"' in Spooler"}};
    if (jobsListed != 0)
        expected.push_back(
            {LogLevel::Success, fmt::format(L" * Deleted job #{} (label.zpl) in Spooler", jobId)});
    expected.push_back({LogLevel::Success, L"Printer '" + queueName + L"' deleted in Spooler"});
    // "TM7xx No Such Queue" is unknown to the spooler: nothing is said about it.
    expected.push_back({LogLevel::Info, L"Spooler tasks done."});
    expected.push_back({LogLevel::Info, L"Processing device ROOT\\TM7XXDRVTEST\\NOSUCHNODE"});
    nodeRows(expected);
    EXPECT_EQ(log->texts(), [&] {
        std::vector<std::wstring> t;
        for (const LogRow& r : expected)
            t.push_back(r.text);
        return t;
    }());
    EXPECT_EQ(log->rows(), expected);
    EXPECT_EQ(reboots, 0u);
    EXPECT_FALSE(PrinterExists(queueName));
    EXPECT_EQ(RootNodes::Exists(queueNode), !canUninstall);
    EXPECT_EQ(RootNodes::Exists(printerNode), !canUninstall);
    EXPECT_EQ(sys.OpenPrinterHandles(), 0);

    // A second run finds the printer gone and says nothing about it.
    log = std::make_shared<RecordingLogger>();
    EXPECT_EQ(RemovePrinters(sys, {entry}, log, 0), 0u);
    std::vector<LogRow> again = {
        {LogLevel::Info, L"=== NEW DELETE TRANSACTION FOR 1 PRINTERS / 2 QUEUES ==="},
        {LogLevel::Info, L"Spooler tasks done."},
        {LogLevel::Info, L"Processing device ROOT\\TM7XXDRVTEST\\NOSUCHNODE"}};
    if (canUninstall) {
        again.push_back({LogLevel::Info, L"  Removing print queues in devtree"});
        again.push_back({LogLevel::Info, L"  Removing printers in devtree"});
        again.push_back({LogLevel::Info, L"Device configuration tasks done."});
    } else {
        nodeRows(again);
    }
    EXPECT_EQ(log->rows(), again);
}

namespace {
// The machine's own calls, but a spooler that cannot name its driver folder
// (it is stopped), no service manager and no tool runs: should the removal go
// further than it may, it can touch nothing but files.
class NoSpoolerFolderSystem : public RecordingSystem {
  public:
    std::wstring SpoolDriverDirectory() override {
        calls.push_back(L"SpoolDriverDirectory");
        throw Win32Exception(RPC_S_SERVER_UNAVAILABLE);
    }
    SysHandle ScmOpenManager() override { return 0; }
    void ExecCommand(const std::wstring& line) override {
        calls.push_back(L"ExecCommand " + line);
        throw Exception("not run in this test");
    }
};

} // namespace

TEST(RemoveDriversWin32Test, AnUnknownSpoolerFolderLeavesTheCurrentFolderAlone) {
    // The current folder is an unpacked driver package, as after Install Driver...
    TempDir dir;
    const std::vector<std::string> names = {"tm7xx.dll", "tm7xx.ini", "tm750.gpd", "tm750.bud"};
    for (const std::string& name : names)
        std::ofstream(dir / name) << "driver file\n";
    std::filesystem::create_directory(dir / "3");
    std::ofstream(dir / "3" / "tm7xx.dll") << "driver file\n";
    CurrentFolder here(dir.path());

    NoSpoolerFolderSystem sys;
    MemoryDeviceTree tree;
    auto log = std::make_shared<RecordingLogger>();
    int refreshed = 0;
    EXPECT_FALSE(RemoveDrivers(sys, tree, log, 0, [&] { ++refreshed; }));
    for (const std::string& name : names)
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(dir / "3" / "tm7xx.dll"));
    ASSERT_EQ(log->rows().size(), 1u);
    EXPECT_EQ(
        log->rows()[0],
        (LogRow{LogLevel::Error, L"The driver folders cannot be read, nothing was removed: " +
                                     WidenBytes(Win32Exception(RPC_S_SERVER_UNAVAILABLE).what())}));
    EXPECT_TRUE(sys.Calls(L"ExecCommand").empty());
    EXPECT_TRUE(sys.Calls(L"UninstallDevice").empty());
    EXPECT_EQ(refreshed, 1);
}
