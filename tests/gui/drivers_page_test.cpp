// The Drivers page on its own over the fake driver system: its template, the
// rows of a refresh (nothing installed, a package and a spooler driver, a
// failing store read) and Install Driver with the Open dialog replaced.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/drivers_page.h"
#include "devices/device_tree.h"
#include "drivers/driver_catalog.h"
#include "res/resource.h"
#include "tests/drivers/fake_driver_system.h"
#include "tests/gui/message_boxes.h"
#include "tests/support/test_support.h"
#include "ui/controls.h"

using namespace orva;

namespace {

using Row = std::pair<std::wstring, std::wstring>;
// Prefix of every detail row under a group title; the tests build expected first-column texts as
// kDot plus the label.
const std::wstring kDot = L"  \u25CF ";

// Each test fills the fake driver system first and then calls Open, because creating the page
// already runs a refresh that reads sys_.
class DriversPageTest : public ::testing::Test {
  protected:
    // The page reads drivers from sys_, gets a new empty in-memory device tree whenever it asks
    // for one, and replaces the Open dialog with chooseInf. chooseInf counts its calls in asked_
    // and returns chosen_, so an empty chosen_ acts as Cancel.
    void Open() {
        CDriversPage::System system;
        system.drivers = &sys_;
        system.openDeviceTree = [] {
            return std::unique_ptr<common::IDeviceTree>(
                std::make_unique<common::MemoryDeviceTree>());
        };
        system.chooseInf = [this](HWND) {
            ++asked_;
            return chosen_;
        };
        page_ = std::make_unique<CDriversPage>(logger_, std::move(system));
        // A fatal assertion in this helper returns only from Open, not from the test that called
        // it.
        ASSERT_NE(page_->Create(parent_.hwnd()), nullptr);
    }
    // Destroys the page window while sys_ and logger_, which it was given, still exist.
    void TearDown() override { page_.reset(); }
    HWND hwnd() const { return page_->hwnd(); }
    // Builds a new wrapper over the list control on every call, so it always reflects the page's
    // current list.
    ui::ListView view() const { return ui::ListView(GetDlgItem(hwnd(), IDC_DRIVERS_LIST)); }
    // Reads both columns of every item in order, giving the property label and its value for each
    // row.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        for (int i = 0; i < view().ItemCount(); ++i)
            rows.emplace_back(view().ItemText(i, 0), view().ItemText(i, 1));
        return rows;
    }
    // A driver store package object of the Printer class. The tests expect its strings back as the
    // group title "ORVA TM7xx Package" and the "INF Filename" and "Original INF" rows.
    void AddPackage() {
        using namespace common;
        sys_.storeObjects.push_back({drvstore::kPackageObject, L"tm7xx.inf_amd64_1", {}});
        auto& o = sys_.storeObjects.back();
        // The class property is stored as the 16 raw bytes of the class GUID.
        const auto* cls = reinterpret_cast<const uint8_t*>(&devclass::Printer);
        sys_.SetStoreBytes(o, drvstore::PackageKey(13), std::vector<uint8_t>(cls, cls + 16));
        sys_.SetStoreString(o, drvstore::PackageKey(12), L"ORVA");
        sys_.SetStoreString(o, drvstore::PackageKey(3), L"tm7xx.inf");
        sys_.SetStoreString(o, drvstore::PackageKey(2), L"oem5.inf");
        sys_.SetStoreString(o, drvstore::PackageKey(32), L"ORVA TM7xx Package");
    }
    // Adds two spooler drivers, but the tests count only one six-row spooler group, so the page
    // lists only the first.
    void AddSpoolerDriver() {
        common::SpoolerDriver d;
        d.name = L"ORVA Tagmate 750";
        d.hardwareId = L"USBPRINT\\ORVATagmate_7501B2E";
        d.infPath = L"C:\\Windows\\INF\\oem5.inf";
        d.driverVersion = 0x0003000100000007ull;
        sys_.spoolerDrivers.push_back(d);
        common::SpoolerDriver other;
        other.name = L"Contoso Laser";
        other.hardwareId = L"USBPRINT\\ContosoLaser";
        sys_.spoolerDrivers.push_back(other);
    }

    test::FakeDriverSystem sys_;
    std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
    test::PageParent parent_;
    std::unique_ptr<CDriversPage> page_;
    std::optional<std::wstring> chosen_;
    int asked_ = 0;
};

// The two rows that close every list and stay "Not found" while no cached driver file is seen.
const std::vector<Row> kCacheRows = {{L"System32 cache", L"Not found"},
                                     {L"Spooler cache", L"Not found"}};

TEST_F(DriversPageTest, TemplateAndNothingInstalledGivesTheTwoCacheRows) {
    Open();
    const HWND list = GetDlgItem(hwnd(), IDC_DRIVERS_LIST);
    const LONG style = GetWindowLongW(list, GWL_STYLE);
    // The list must be in report view; the loop below then checks each style bit on its own and
    // streams the failing bit in hex.
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    for (LONG bit :
         {LVS_SINGLESEL, LVS_SHOWSELALWAYS, LVS_NOCOLUMNHEADER, LVS_NOSORTHEADER, LVS_NOLABELWRAP})
        EXPECT_TRUE(style & bit) << std::hex << bit;
    const DWORD ex = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(ex &
                  (LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES),
              static_cast<DWORD>(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT |
                                 LVS_EX_GRIDLINES));
    EXPECT_EQ(test::ItemText(hwnd(), IDC_DRIVERS_REFRESH), L"Refresh Info");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_DRIVERS_INSTALL), L"Install Driver...");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_DRIVERS_DELETE), L"Delete Drivers");

    EXPECT_EQ(Rows(), kCacheRows);
    // Both columns follow their content: the property column fits its widest text.
    const int labelWidth = static_cast<int>(
        SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(L"System32 cache")));
    EXPECT_GE(view().ColumnWidth(0), labelWidth);
    EXPECT_LT(view().ColumnWidth(0), labelWidth + 40);
    EXPECT_TRUE(logger_->rows().empty());

    // Refresh Info reads everything afresh and replaces the rows.
    AddSpoolerDriver();
    test::Click(hwnd(), IDC_DRIVERS_REFRESH);
    // One spooler group of six rows plus the two cache rows.
    EXPECT_EQ(Rows().size(), 8u);
    EXPECT_EQ(Rows()[0], (Row{L"Spooler Driver", L"ORVA Tagmate 750"}));
}

TEST_F(DriversPageTest, PackageAndSpoolerDriverGiveTwoGroupsEachClosedByAnEmptyRow) {
    AddPackage();
    AddSpoolerDriver();
    Open();
    const std::vector<Row> rows = Rows();
    // A ten-row DrvStore group (rows 0 to 9), the six-row spooler group (rows 10 to 15), then the
    // two cache rows.
    ASSERT_EQ(rows.size(), 10u + 6u + 2u);
    EXPECT_EQ(rows[0], (Row{L"DrvStore Driver", L"ORVA TM7xx Package"}));
    EXPECT_EQ(rows[3], (Row{kDot + L"INF Filename", L"oem5.inf"}));
    EXPECT_EQ(rows[4], (Row{kDot + L"Original INF", L"tm7xx.inf"}));
    EXPECT_EQ(rows[8].first, kDot + L"Driver Version");
    EXPECT_EQ(rows[9], (Row{L"", L""}));
    EXPECT_EQ(rows[10], (Row{L"Spooler Driver", L"ORVA Tagmate 750"}));
    EXPECT_EQ(rows[11], (Row{kDot + L"Hardware ID", L"USBPRINT\\ORVATagmate_7501B2E"}));
    EXPECT_EQ(rows[12], (Row{kDot + L"Inf Path", L"C:\\Windows\\INF\\oem5.inf"}));
    EXPECT_EQ(rows[14], (Row{kDot + L"Driver Version", L"3.1.0.7"}));
    EXPECT_EQ(rows[15], (Row{L"", L""}));
    EXPECT_EQ(std::vector<Row>(rows.end() - 2, rows.end()), kCacheRows);
    EXPECT_TRUE(logger_->rows().empty());
}

TEST_F(DriversPageTest, FailingStoreReadLogsOnceAndTheRestStillFills) {
    AddPackage();
    AddSpoolerDriver();
    // Package enumeration fails, so the DrvStore group disappears and only the spooler group and
    // the cache rows remain.
    sys_.storeEnumPackagesError = common::winerror::AccessDenied;
    Open();
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 6u + 2u);
    EXPECT_EQ(rows[0].first, L"Spooler Driver");
    EXPECT_EQ(std::vector<Row>(rows.end() - 2, rows.end()), kCacheRows);
    const std::vector<test::LogRow> log = logger_->rows();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, common::LogLevel::Error);
    // rfind with position 0 is a starts-with check, so the error detail after the prefix may vary.
    EXPECT_EQ(log[0].text.rfind(L"Driver store fetch failed: ", 0), 0u) << log[0].text;
}

TEST_F(DriversPageTest, InstallDriverInstallsTheChosenInfAndRefreshes) {
    Open();
    // Cancelling the Open dialog does nothing.
    test::Click(hwnd(), IDC_DRIVERS_INSTALL);
    EXPECT_EQ(asked_, 1);
    // No INF class lookup shows that Cancel stops before the chosen file is read.
    EXPECT_TRUE(sys_.CallsStartingWith(L"GetInfClass").empty());
    EXPECT_TRUE(logger_->rows().empty());

    chosen_ = L"C:\\drivers\\tm7xx.inf";
    // The chosen INF is given the Printer class so the install goes ahead.
    sys_.infClasses[*chosen_] = common::devclass::Printer;
    // The page refreshes after installing, and the fake shows this driver only because it is added
    // here before the click.
    AddSpoolerDriver(); // what the list shows once the driver is in
    test::Click(hwnd(), IDC_DRIVERS_INSTALL);
    EXPECT_EQ(sys_.CallsStartingWith(L"InstallDriver "),
              (std::vector<std::wstring>{L"InstallDriver C:\\drivers\\tm7xx.inf"}));
    EXPECT_EQ(logger_->rows().back().level, common::LogLevel::Success);
    EXPECT_EQ(Rows()[0], (Row{L"Spooler Driver", L"ORVA Tagmate 750"}));
}

TEST_F(DriversPageTest, DeleteDriversWithoutTheSpoolersFolderTouchesNoFile) {
    // The spooler is stopped (after a removal that could not restart it): it
    // cannot name its driver folder. The current folder holds the files of an
    // unpacked driver package, as after Install Driver...
    sys_.spoolDirectoryError = 1722; // RPC_S_SERVER_UNAVAILABLE
    const std::set<std::wstring> here = {L"tm7xx.dll", L"TM7XX.DLL",    L"tm7xx.ini",
                                         L"tm750.gpd", L"3\\tm7xx.dll", L"3\\tm750.bud"};
    // The same name appears in two cases and with a "3\" subfolder prefix, so a delete would show
    // up in the set comparison below.
    sys_.files = here;
    // Version pairs hold major<<16|minor and build<<16|revision; this file in the current folder
    // is not reported as the spooler cache.
    sys_.productVersions[L"TM7XX.DLL"] = {0x00010000, 0};
    AddSpoolerDriver();
    Open();
    EXPECT_EQ(Rows().back(), (Row{L"Spooler cache", L"Not found"}));
    // Open may already have logged, so later checks count only what the click adds.
    const size_t rowsBefore = logger_->rows().size();

    test::Click(hwnd(), IDC_DRIVERS_DELETE);
    EXPECT_EQ(sys_.files, here);
    EXPECT_TRUE(sys_.CallsStartingWith(L"DeleteFile").empty());
    EXPECT_TRUE(sys_.CallsStartingWith(L"DeletePrinterDriver").empty());
    const std::vector<test::LogRow> log = logger_->rows();
    // Exactly one new row, an error that names the unreadable folders.
    ASSERT_EQ(log.size(), rowsBefore + 1);
    EXPECT_EQ(log.back().level, common::LogLevel::Error);
    EXPECT_EQ(log.back().text.rfind(L"The driver folders cannot be read, nothing was removed: ", 0),
              0u)
        << log.back().text;
    EXPECT_EQ(Rows()[0], (Row{L"Spooler Driver", L"ORVA Tagmate 750"}));
    EXPECT_EQ(Rows().back(), (Row{L"Spooler cache", L"Not found"}));

    // Once the spooler is back, the next refresh finds its folder.
    sys_.spoolDirectoryError = 0;
    sys_.files.insert(L"C:\\spool\\drivers\\x64\\3\\TM7XX.DLL");
    sys_.productVersions[L"C:\\spool\\drivers\\x64\\3\\TM7XX.DLL"] = {0x00020000, 3};
    test::Click(hwnd(), IDC_DRIVERS_REFRESH);
    EXPECT_EQ(Rows().back(), (Row{L"Spooler cache", L"2.0.0.3"}));
}

TEST_F(DriversPageTest, DeleteDriversThatStopsAtAFileStillRefreshesTheList) {
    AddSpoolerDriver();
    // The spool directory is readable here; checking this one file fails with access denied, which
    // stops the deletion.
    sys_.fileCheckErrors[L"C:\\spool\\drivers\\x64\\3\\tm7xx.ini"] = common::winerror::AccessDenied;
    Open();
    EXPECT_EQ(Rows()[0], (Row{L"Spooler Driver", L"ORVA Tagmate 750"}));
    test::Click(hwnd(), IDC_DRIVERS_DELETE);
    // The spooler driver went before the stop; the list no longer shows it.
    EXPECT_EQ(sys_.CallsStartingWith(L"DeletePrinterDriver "),
              (std::vector<std::wstring>{L"DeletePrinterDriver ORVA Tagmate 750"}));
    // The last log row reports the file whose state could not be checked.
    EXPECT_EQ(logger_->rows().back().text.rfind(L"Cannot tell whether ", 0), 0u);
    // After the refresh, the deleted spooler driver is gone and only the cache rows remain.
    EXPECT_EQ(Rows(), kCacheRows);
}

} // namespace
