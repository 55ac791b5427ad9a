// The Printers page over a device tree held in memory whose printers' device
// paths are the named pipes of real tm7xx-sim.exe processes: the firmware
// questions, Send File and the dropped files go to the simulator over the same
// transport a USB printer gets. Also the details dialog's Summary.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/xchar.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/printer_dialog.h"
#include "app/printers_page.h"
#include "common/exception.h"
#include "common/model_table.h"
#include "devices/device_enum.h"
#include "devices/device_tree.h"
#include "print/send_file.h"
#include "res/resource.h"
#include "tests/drivers/fake_driver_system.h"
#include "tests/gui/keys.h"
#include "tests/gui/message_boxes.h"
#include "tests/gui/page_input.h"
#include "tests/gui/tile_pixels.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "ui/controls.h"

using namespace orva;
using namespace orva::common;
using orva::test::MakeDrop;
using orva::test::MenuPicker;

namespace {

GUID Container(uint32_t n) {
    return GUID{n, 0x7A7A, 0x4B4B, {1, 2, 3, 4, 5, 6, 7, 8}};
}

// The system's side of the hot-plug notices: what the page registered, and
// the callback to play the notices with.
struct FakeNotices {
    static inline CM_NOTIFY_FILTER filter{};
    static inline PVOID context = nullptr;
    static inline PCM_NOTIFY_CALLBACK callback = nullptr;
    static inline int unregistered = 0;
    static CONFIGRET WINAPI Register(PCM_NOTIFY_FILTER f, PVOID c, PCM_NOTIFY_CALLBACK cb,
                                     PHCMNOTIFICATION handle) {
        filter = *f;
        context = c;
        callback = cb;
        *handle = reinterpret_cast<HCMNOTIFICATION>(0x5A);
        return CR_SUCCESS;
    }
    static CONFIGRET WINAPI Unregister(HCMNOTIFICATION handle) {
        if (handle == reinterpret_cast<HCMNOTIFICATION>(0x5A))
            ++unregistered;
        return CR_SUCCESS;
    }
};

// A simulated printer in its own process, serving \\.\pipe\NAME.
class SimProcess {
  public:
    SimProcess(int model, const std::string& versionText, std::vector<std::string> extra = {})
        : name_(test::UniqueName("tm7xx-page")) {
        const auto ready = dir_ / "ready.txt";
        std::filesystem::create_directories(jobs());
        process_ = std::make_unique<test::ChildProcess>(
            TM7XX_SIM_PATH,
            std::vector<std::string>{"--pipe", name_, "--model", std::to_string(model),
                                     "--version-text", versionText, "--save-jobs", jobs().string(),
                                     "--ready-file", ready.string(), "--quiet"},
            dir_ / "sim.txt");
        ready_ = test::WaitForFile(ready, 30000);
    }
    bool ready() const { return ready_; }
    // The printer goes away: its process ends and its pipe with it.
    void Kill() { process_->Kill(); }
    std::wstring Path() const {
        return L"\\\\.\\pipe\\" + std::wstring(name_.begin(), name_.end());
    }
    std::filesystem::path jobs() const { return dir_ / "jobs"; }
    // Waits (at most 10 s) until the simulator has saved count jobs.
    bool WaitForJobs(size_t count) const { return test::WaitForSavedJobs(jobs(), count, 10000); }
    // The raw bytes of each job the simulator took, in arrival order.
    std::vector<std::vector<uint8_t>> Jobs() const { return test::SavedJobs(jobs()); }

  private:
    std::vector<std::string> Arguments(int model, const std::string& versionText,
                                       const std::filesystem::path& ready,
                                       std::vector<std::string> extra) const {
        std::vector<std::string> args = {
            "--pipe",         name_,          "--model",     std::to_string(model),
            "--version-text", versionText,    "--save-jobs", jobs().string(),
            "--ready-file",   ready.string(), "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    test::TempDir dir_;
    std::string name_;
    std::unique_ptr<test::ChildProcess> process_;
    bool ready_ = false;
};

// The inventory's three kinds of nodes for one printer: USB node with its print
// interface, a printer node below it, and its queues.
struct Tree {
    MemoryDeviceTree t;
    struct Nodes {
        DevInst usb = 0, printer = 0;
        std::vector<DevInst> queues;
    };

    void Common(DevInst n, const std::wstring& name, const GUID& container,
                const std::wstring& instance, const std::wstring& parent, const wchar_t* cls) {
        t.SetString(n, devpkey::Name, name);
        t.SetString(n, devpkey::DeviceDesc, name + L" description");
        t.SetString(n, devpkey::Class, cls);
        t.SetGuid(n, devpkey::ContainerId, container);
        t.SetString(n, devpkey::InstanceId, instance);
        t.SetString(n, devpkey::Parent, parent);
        t.SetBool(n, devpkey::IsPresent, true);
    }
    // With no queue names the device has no printer node at all.
    Nodes Add(int model, uint32_t n, const std::wstring& path, bool online,
              const std::vector<std::wstring>& queues) {
        Nodes nodes;
        const ModelRow& row = *FindModel(model);
        const std::wstring usbId =
            fmt::format(L"USB\\VID_{:04X}&PID_{:04X}\\SN{}", kMakerVendorId, row.productId, n);
        nodes.usb = t.AddNode(devclass::Usb, 0x0180200A);
        t.SetMultiString(
            nodes.usb, devpkey::HardwareIds,
            {fmt::format(L"USB\\VID_{:04X}&PID_{:04X}&REV_0100", kMakerVendorId, row.productId)});
        Common(nodes.usb, L"USB Printing Support", Container(n), usbId, L"USB\\ROOT_HUB30\\4&1",
               L"USB");
        t.SetBool(nodes.usb, devpkey::IsPresent, online);
        t.AddInterface(devclass::UsbPrintInterface, nodes.usb, online ? kSpintActive : 0, path);
        if (queues.empty())
            return nodes;
        const std::wstring printerId = fmt::format(L"USBPRINT\\ORVA{}\\7&{}", model, n);
        nodes.printer = t.AddNode(devclass::Printer);
        t.SetMultiString(nodes.printer, devpkey::HardwareIds, {std::wstring(row.hardwareId)});
        Common(nodes.printer, std::wstring(row.displayName), Container(n), printerId, usbId,
               L"Printer");
        t.SetString(nodes.printer, devpkey::DriverVersion, L"6.1.7600.16385");
        t.SetFileTime(nodes.printer, devpkey::DriverDate, FILETIME{1521470976, 31092419});
        for (size_t q = 0; q < queues.size(); ++q) {
            const DevInst queue = t.AddNode(devclass::PrintQueue);
            t.SetString(queue, devpkey::DrvPkgModel, std::wstring(row.displayName));
            t.SetString(queue, devpkey::Manufacturer, L"ORVA");
            Common(queue, queues[q], Container(n), fmt::format(L"SWD\\PRINTENUM\\{{Q{}-{}}}", n, q),
                   printerId, L"PrintQueue");
            nodes.queues.push_back(queue);
        }
        return nodes;
    }
};

class PrintersPageTest : public ::testing::Test {
  protected:
    void Open() {
        CPrintersPage::System system;
        system.listDevices = [this](bool rescan) {
            ++listings_;
            rescans_.push_back(rescan);
            if (failListing_)
                throw Exception("Win32 error 0x0000000D: The data is invalid.");
            return Printers::GetAllDevices(tree_.t, rescan);
        };
        system.drivers = &drivers_;
        system.chooseFile = [this](HWND) { return chosenFile_; };
        system.showDetails = [this](const FULL_DEV_ENTRY& entry, HWND) {
            detailsOpened_.push_back(std::wstring(entry.DisplayName()));
        };
        system.sendFile = [this](const FULL_DEV_ENTRY& entry, const std::wstring& path) {
            orva::SendFile(entry, path, logger_);
        };
        if (fakeNotices_)
            system.deviceNotices = {FakeNotices::Register, FakeNotices::Unregister};
        page_ = std::make_unique<CPrintersPage>(logger_, std::move(system));
        ASSERT_NE(page_->Create(parent_.hwnd()), nullptr);
    }
    void TearDown() override { page_.reset(); }

    ui::ListView view() const { return page_->list(); }
    int RowOf(const wchar_t* name) const {
        for (int i = 0; i < view().ItemCount(); ++i)
            if (view().ItemText(i, 0) == name)
                return i;
        return -1;
    }
    std::vector<LPARAM> Tags() const {
        std::vector<LPARAM> tags;
        for (int i = 0; i < view().ItemCount(); ++i)
            tags.push_back(view().ItemTag(i));
        return tags;
    }
    POINT CentreOf(int row) const {
        const RECT r = view().ItemRect(row, LVIR_LABEL);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    void Drop(POINT point, const std::vector<std::wstring>& files) {
        SendMessageW(view().hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(point, files)),
                     0);
    }
    void RightClick(int row) {
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = view().hwnd();
        click.hdr.idFrom = IDC_PRINTERS_LIST;
        click.hdr.code = NM_RCLICK;
        click.iItem = row;
        click.ptAction = row >= 0 ? CentreOf(row) : POINT{5, 5};
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&click));
    }
    std::wstring InfoTip(int row, int bufferChars) {
        std::vector<wchar_t> buffer(static_cast<size_t>(bufferChars) + 8, L'#');
        NMLVGETINFOTIPW request{};
        request.hdr.hwndFrom = view().hwnd();
        request.hdr.idFrom = IDC_PRINTERS_LIST;
        request.hdr.code = LVN_GETINFOTIPW;
        request.pszText = buffer.data();
        request.cchTextMax = bufferChars;
        request.iItem = row;
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST,
                     reinterpret_cast<LPARAM>(&request));
        const auto end = std::find(buffer.begin(), buffer.begin() + bufferChars, L'\0');
        EXPECT_NE(end, buffer.begin() + bufferChars) << "not terminated within the buffer";
        return std::wstring(buffer.begin(), end);
    }

    Tree tree_;
    test::FakeDriverSystem drivers_;
    std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
    test::PageParent parent_;
    std::unique_ptr<CPrintersPage> page_;
    std::vector<std::wstring> detailsOpened_;
    int listings_ = 0;
    std::vector<bool> rescans_;
    bool failListing_ = false;
    std::optional<std::wstring> chosenFile_;
    bool fakeNotices_ = false;
};

TEST_F(PrintersPageTest, TilesOfOnlineAndOfflinePrintersAndTheGenericPicture) {
    SimProcess desk(8, "TD-DESK");
    ASSERT_TRUE(desk.ready());
    tree_.Add(8, 1, desk.Path(), true, {L"Tape desk"});
    tree_.Add(4, 2, L"\\\\.\\pipe\\tm7xx-page-nobody", false, {L"Back office"});
    tree_.Add(2, 3, L"\\\\.\\pipe\\tm7xx-page-nobody", false, {});
    // Listed as plugged in, yet nobody answers on its interface.
    tree_.Add(3, 4, L"\\\\.\\pipe\\tm7xx-page-nobody", true, {L"Silent desk"});
    Open();

    const HWND list = view().hwnd();
    const LONG style = GetWindowLongW(list, GWL_STYLE);
    EXPECT_EQ(style & LVS_TYPEMASK, LVS_REPORT);
    for (LONG bit : {LVS_SINGLESEL, LVS_SHOWSELALWAYS, LVS_NOSORTHEADER})
        EXPECT_TRUE(style & bit) << std::hex << bit;
    EXPECT_TRUE(GetWindowLongW(list, GWL_EXSTYLE) & WS_EX_ACCEPTFILES);
    const HWND refresh = GetDlgItem(page_->hwnd(), IDC_PRINTERS_REFRESH);
    EXPECT_EQ(GetWindowLongW(refresh, GWL_STYLE) & BS_TYPEMASK, BS_SPLITBUTTON);
    EXPECT_EQ(test::ItemText(page_->hwnd(), IDC_PRINTERS_REFRESH), L"Refresh Info");
    EXPECT_EQ(test::ItemText(page_->hwnd(), IDC_PRINTERS_RESTART_SPOOLER), L"Restart Spooler");
    const DWORD ex = static_cast<DWORD>(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    EXPECT_EQ(ex & LVS_EX_INFOTIP, static_cast<DWORD>(LVS_EX_INFOTIP));

    // Name, picture by model, driver and firmware (asked of the simulator), dimmed when away.
    struct Expected {
        std::wstring name;
        int image;
        std::wstring driver, firmware;
        bool cut;
    };
    const std::wstring driver = L"Drv: 6.1.7600.16385 (2024-03-05 06:07:08)";
    const Expected rows[] = {
        {L"Tape desk", 8, driver, L"", false},
        {L"Back office", 4, driver, L"Offline", true},
        {std::wstring(FindModel(2)->displayName), 2, L"Drv: not installed", L"Offline", true},
        {L"Silent desk", 3, driver, L"Fw: COM_ERR", false},
    };
    ASSERT_EQ(view().ItemCount(), 4);
    for (const Expected& e : rows) {
        const int row = RowOf(e.name.c_str());
        ASSERT_GE(row, 0) << e.name;
        EXPECT_EQ(view().ItemImage(row), e.image) << e.name;
        EXPECT_EQ(view().ItemText(row, 1), e.driver) << e.name;
        if (!e.firmware.empty())
            EXPECT_EQ(view().ItemText(row, 2), e.firmware) << e.name;
        EXPECT_EQ(view().IsCut(row), e.cut) << e.name;
    }
    const std::wstring firmware = view().ItemText(RowOf(L"Tape desk"), 2);
    EXPECT_EQ(firmware.rfind(L"Fw: ", 0), 0u) << firmware;
    EXPECT_NE(firmware.find(L"TD-DESK"), std::wstring::npos) << firmware;
    EXPECT_EQ(Tags(), (std::vector<LPARAM>{1, 2, 3, 4})); // the row counter, from 1

    // Model 4 has no picture of its own: its image is the generic symbol's.
    const HIMAGELIST images = view().ImageList(LVSIL_NORMAL);
    // Ten pictures by model, then the same ten with the network badge.
    ASSERT_EQ(ImageList_GetImageCount(images), 20);
    auto pixels = [&](int index) { return test::TilePixels(images, index); };
    EXPECT_EQ(pixels(4), pixels(0));
    EXPECT_NE(pixels(1), pixels(0));
    EXPECT_NE(pixels(8), pixels(0));
    // Wine has no hot-plug notices to register for; the page lives without them.
    if (test::RunningUnderWine())
        EXPECT_FALSE(page_->hotPlugRegistered());
}

TEST_F(PrintersPageTest, DroppedFilesGoToTheOnlinePrinterInDropOrder) {
    SimProcess desk(1, "DESK-A");
    ASSERT_TRUE(desk.ready());
    tree_.Add(1, 1, desk.Path(), true, {L"Front desk drop"});
    tree_.Add(5, 2, L"\\\\.\\pipe\\tm7xx-page-nobody", false, {L"Warehouse drop"});
    Open();
    ASSERT_EQ(view().ItemCount(), 2);

    // The test runs under Wine, which sees the source tree through drive Z:.
    const std::filesystem::path examples =
        std::filesystem::path("Z:" TM7XX_SOURCE_DIR) / "examples";
    const std::vector<std::filesystem::path> files = {examples / "box.opl", examples / "ruler.opl",
                                                      examples / "target-1bit.bmp"};
    std::vector<std::wstring> paths;
    for (const auto& f : files)
        paths.push_back(test::WidePath(f));

    // On empty space: nothing is sent.
    RECT client{};
    GetClientRect(view().hwnd(), &client);
    Drop(POINT{client.right - 5, client.bottom - 5}, paths);
    EXPECT_TRUE(desk.Jobs().empty());

    Drop(CentreOf(RowOf(L"Front desk drop")), paths);
    desk.WaitForJobs(3); // the simulator saves a job once it has taken it whole
    const std::vector<std::vector<uint8_t>> jobs = desk.Jobs();
    ASSERT_EQ(jobs.size(), 3u) << "the log: " << testing::PrintToString(logger_->texts());
    EXPECT_EQ(jobs[0], test::ReadFileBytes(files[0]));
    EXPECT_EQ(jobs[1], test::ReadFileBytes(files[1]));
    EXPECT_NE(jobs[2], jobs[0]); // the bitmap, converted
    EXPECT_NE(jobs[2], jobs[1]);
    const std::vector<std::wstring> texts = logger_->texts();
    for (const std::wstring& path : paths)
        EXPECT_NE(std::find(texts.begin(), texts.end(), L"Processing " + path + L"..."),
                  texts.end());

    // On the offline printer: not sent; the row names it and the log window shows.
    logger_->Clear();
    Drop(CentreOf(RowOf(L"Warehouse drop")), paths);
    EXPECT_EQ(logger_->rows(),
              (std::vector<test::LogRow>{
                  {LogLevel::Error, L"'Warehouse drop' printer was offline during last check. "
                                    L"Refresh the list if needed"}}));
    EXPECT_EQ(logger_->shows(), 1);

    // A folder and a file that is not there: each ends in Send File's failure row.
    logger_->Clear();
    const std::vector<std::wstring> unreadable = {test::WidePath(examples),
                                                  test::WidePath(examples / "missing.opl")};
    Drop(CentreOf(RowOf(L"Front desk drop")), unreadable);
    std::vector<test::LogRow> failures;
    for (const test::LogRow& row : logger_->rows())
        if (row.level == LogLevel::Error)
            failures.push_back(row);
    EXPECT_EQ(failures,
              (std::vector<test::LogRow>{{LogLevel::Error, L"Cant read file: " + unreadable[0]},
                                         {LogLevel::Error, L"Cant read file: " + unreadable[1]}}));

    // The printer vanishes: the drop ends in Send File's failure row, and the
    // page goes on (a refresh asks it again and shows that it did not answer).
    desk.Kill();
    logger_->Clear();
    Drop(CentreOf(RowOf(L"Front desk drop")), {paths[0]});
    ASSERT_FALSE(logger_->rows().empty());
    EXPECT_EQ(logger_->rows().back().level, LogLevel::Error);
    EXPECT_EQ(logger_->rows().back().text.rfind(L"File send failed: ", 0), 0u)
        << logger_->rows().back().text;
    test::Click(page_->hwnd(), IDC_PRINTERS_REFRESH);
    EXPECT_EQ(view().ItemText(RowOf(L"Front desk drop"), 2), L"Fw: COM_ERR");
    EXPECT_EQ(desk.Jobs().size(), 3u);
}

TEST_F(PrintersPageTest, HotPlugKeepsTagsAndRefreshInfoStartsAfresh) {
    SimProcess desk(1, "DESK-B");
    ASSERT_TRUE(desk.ready());
    fakeNotices_ = true;
    const Tree::Nodes front = tree_.Add(1, 1, desk.Path(), true, {L"Front desk"});
    const Tree::Nodes back = tree_.Add(5, 2, desk.Path(), true, {L"Back room"});
    Open();
    ASSERT_EQ(Tags(), (std::vector<LPARAM>{1, 2}));
    const std::wstring backFirmware = view().ItemText(RowOf(L"Back room"), 2);

    // The page asked for the USB print interface's notices.
    ASSERT_TRUE(page_->hotPlugRegistered());
    EXPECT_EQ(FakeNotices::filter.FilterType, CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE);
    EXPECT_TRUE(
        SameGuid(FakeNotices::filter.u.DeviceInterface.ClassGuid, devclass::UsbPrintInterface));

    // A printer plugged in, one pulled out, and a queue renamed meanwhile; the
    // notices come on a thread of the system's, and only arrivals and
    // removals of interfaces ask for a refresh.
    tree_.Add(7, 3, desk.Path(), true, {L"New arrival"});
    tree_.t.SetBool(back.usb, devpkey::IsPresent, false);
    tree_.t.SetString(front.queues[0], devpkey::Name, L"Front desk renamed");
    const int listed = listings_;
    std::thread([] {
        for (CM_NOTIFY_ACTION action :
             {CM_NOTIFY_ACTION_DEVICEINSTANCEENUMERATED, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL,
              CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL})
            EXPECT_EQ(FakeNotices::callback(reinterpret_cast<HCMNOTIFICATION>(0x5A),
                                            FakeNotices::context, action, nullptr, 0),
                      static_cast<DWORD>(ERROR_SUCCESS));
    }).join();
    ASSERT_TRUE(test::PumpUntil(10000, [&] { return listings_ == listed + 2; }));
    test::PumpUntil(300, [] { return false; }); // nothing more comes
    EXPECT_EQ(listings_, listed + 2);
    EXPECT_EQ(rescans_.back(), false);
    ASSERT_EQ(view().ItemCount(), 3);
    EXPECT_EQ(RowOf(L"Front desk"), 0) << "the kept row keeps its name";
    EXPECT_EQ(RowOf(L"New arrival"), 2);
    EXPECT_EQ(Tags(), (std::vector<LPARAM>{1, 2, 3}));
    EXPECT_TRUE(view().IsCut(RowOf(L"Back room")));
    EXPECT_EQ(view().ItemText(RowOf(L"Back room"), 2), L"Offline");
    EXPECT_NE(backFirmware, L"Offline");

    // Refresh Info: every row anew, with new tags and the current names.
    test::Click(page_->hwnd(), IDC_PRINTERS_REFRESH);
    ASSERT_EQ(view().ItemCount(), 3);
    EXPECT_GE(RowOf(L"Front desk renamed"), 0);
    EXPECT_EQ(Tags(), (std::vector<LPARAM>{4, 5, 6}));
    for (const auto& [key, entry] : page_->devices())
        EXPECT_EQ(view().FindItemByTag(static_cast<LPARAM>(entry.itemId)) >= 0, true);

    // A failing listing keeps the rows and says why.
    failListing_ = true;
    test::Click(page_->hwnd(), IDC_PRINTERS_REFRESH);
    EXPECT_EQ(Tags(), (std::vector<LPARAM>{4, 5, 6}));
    ASSERT_FALSE(logger_->rows().empty());
    EXPECT_EQ(logger_->rows().back(),
              (test::LogRow{LogLevel::Error, L"Listing the printers failed: Win32 error "
                                             L"0x0000000D: The data is invalid."}));
    EXPECT_TRUE(detailsOpened_.empty());

    // The registration ends with the page's window.
    const int before = FakeNotices::unregistered;
    page_.reset();
    EXPECT_EQ(FakeNotices::unregistered, before + 1);
}

TEST_F(PrintersPageTest, InfoTipWithAndWithoutPrinterNodesCutToItsBuffer) {
    tree_.Add(3, 1, L"\\\\.\\pipe\\tm7xx-page-nobody", false, {L"Queue one", L"Queue two"});
    tree_.Add(6, 2, L"\\\\.\\pipe\\tm7xx-page-nobody", false, {});
    Open();
    const std::wstring dot = L"  \u25CF ";
    const std::wstring head3 = fmt::format(
        L"{} (USB)\n{}ContainerID:\t{{00000001-7A7A-4B4B-0102-030405060708}}\n"
        L"{}InstanceID:\tUSB\\VID_{:04X}&PID_{:04X}\\SN1\n{}Parent:\tUSB\\ROOT_HUB30\\4&1\n"
        L"{}Status: \t0x0180200A\n{}Driver Ver:\t6.1.7600.16385 (2024-03-05 06:07:08)\n"
        L"{}Firmware:\t",
        FindModel(3)->displayName, dot, dot, kMakerVendorId, FindModel(3)->productId, dot, dot, dot,
        dot);
    const std::wstring children =
        fmt::format(L"\nChild Objects:\n{}{} (Printer)\n      \u25CF Queue one (PrintQueue)\n"
                    L"      \u25CF Queue two (PrintQueue)",
                    dot, FindModel(3)->displayName);
    const std::wstring head6 = fmt::format(
        L"{} (USB)\n{}ContainerID:\t{{00000002-7A7A-4B4B-0102-030405060708}}\n"
        L"{}InstanceID:\tUSB\\VID_{:04X}&PID_{:04X}\\SN2\n{}Parent:\tUSB\\ROOT_HUB30\\4&1\n"
        L"{}Status: \t0x0180200A\n{}Driver Ver:\t\n{}Firmware:\t",
        FindModel(6)->displayName, dot, dot, kMakerVendorId, FindModel(6)->productId, dot, dot, dot,
        dot);
    struct Case {
        int row;
        int buffer;
        std::wstring text;
    };
    const Case cases[] = {
        {0, 4096, head3 + children},
        {1, 4096, head6}, // no printer nodes: no "Child Objects:"
        {0, 20, (head3 + children).substr(0, 19)},
        {5, 64, L""}, // no such row
    };
    ASSERT_EQ(RowOf(L"Queue one"), 0);
    for (const Case& c : cases)
        EXPECT_EQ(InfoTip(c.row, c.buffer), c.text) << c.row << " / " << c.buffer;
}

TEST_F(PrintersPageTest, ContextMenuCommandsAndTheRescanDropDown) {
    SimProcess desk(1, "DESK-C");
    ASSERT_TRUE(desk.ready());
    tree_.Add(1, 1, desk.Path(), true, {L"Menu desk"});
    Open();
    const int row = RowOf(L"Menu desk");
    ASSERT_GE(row, 0);

    // Right click on empty space: no menu.
    {
        MenuPicker picker(L"", 1500);
        RightClick(-1);
        EXPECT_TRUE(picker.items().empty());
    }
    // Properties, and a double click: the details of a copy of that printer.
    {
        MenuPicker picker(L"Properties");
        RightClick(row);
        EXPECT_EQ(picker.items(), (std::vector<std::wstring>{L"Send File...", L"", L"Uninstall",
                                                             L"", L"Properties"}));
    }
    NMITEMACTIVATE dbl{};
    dbl.hdr.hwndFrom = view().hwnd();
    dbl.hdr.idFrom = IDC_PRINTERS_LIST;
    dbl.hdr.code = NM_DBLCLK;
    dbl.iItem = row;
    SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&dbl));
    EXPECT_EQ(detailsOpened_, (std::vector<std::wstring>{L"Menu desk", L"Menu desk"}));

    // Send File...: the chosen file reaches the simulator; a cancelled choice sends nothing.
    chosenFile_ =
        test::WidePath(std::filesystem::path("Z:" TM7XX_SOURCE_DIR) / "examples" / "box.opl");
    {
        MenuPicker picker(L"Send File...");
        RightClick(row);
    }
    ASSERT_TRUE(desk.WaitForJobs(1));
    chosenFile_.reset();
    {
        MenuPicker picker(L"Send File...");
        RightClick(row);
    }
    EXPECT_EQ(desk.Jobs().size(), 1u);

    // Uninstall: the removal runs for that printer under the busy indicator.
    drivers_.nodes[L"SWD\\PRINTENUM\\{Q1-0}"].reboot = true;
    drivers_.nodes[L"USBPRINT\\ORVA1\\7&1"] = {};
    logger_->Clear();
    {
        MenuPicker picker(L"Uninstall");
        RightClick(row);
    }
    EXPECT_EQ(drivers_.CallsStartingWith(L"UninstallDevice").size(), 3u);
    ASSERT_FALSE(logger_->rows().empty());
    EXPECT_EQ(logger_->rows().back(),
              (test::LogRow{LogLevel::Info,
                            L"All tasks done. Reboot is needed by 1 removed instances."}));
    EXPECT_EQ(drivers_.busyShown, 1);
    EXPECT_EQ(drivers_.busyActive, 0);
    EXPECT_GE(logger_->shows(), 1);

    // Restart Spooler: the stop and start of the (fake) spooler, in the log.
    drivers_.services[L"Spooler"].status.currentState = svc::Running;
    logger_->Clear();
    test::Click(page_->hwnd(), IDC_PRINTERS_RESTART_SPOOLER);
    EXPECT_EQ(logger_->texts(),
              (std::vector<std::wstring>{L"Initiating spooler restart", L"Connected to SCM",
                                         L"Spooler stopped", L"Spooler started"}));

    // The split button's drop-down: "Force H/W rescan" rebuilds the list with
    // the hubs rescanned.
    const std::vector<LPARAM> before = Tags();
    {
        MenuPicker picker(L"Force H/W rescan");
        NMHDR dropDown{GetDlgItem(page_->hwnd(), IDC_PRINTERS_REFRESH), IDC_PRINTERS_REFRESH,
                       static_cast<UINT>(BCN_DROPDOWN)};
        NMBCDROPDOWN notice{};
        notice.hdr = dropDown;
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_REFRESH,
                     reinterpret_cast<LPARAM>(&notice));
        EXPECT_EQ(picker.items(),
                  (std::vector<std::wstring>{L"Force H/W rescan", L"Add Network Printer..."}));
    }
    ASSERT_FALSE(rescans_.empty());
    EXPECT_TRUE(rescans_.back());
    EXPECT_EQ(Tags().size(), before.size());
    EXPECT_GT(Tags().front(), before.back()) << "a full refresh gives new tags";
}

TEST_F(PrintersPageTest, EnterMenuKeysAndDeleteOnTheSelectedRow) {
    tree_.Add(1, 1, L"\\\\.\\pipe\\tm7xx-page-nobody", true, {L"Key desk"});
    Open();
    const HWND page = page_->hwnd();
    EnableWindow(page, TRUE);
    ShowWindow(page, SW_SHOW);
    const int row = RowOf(L"Key desk");
    ASSERT_GE(row, 0);
    SetFocus(view().hwnd());
    ASSERT_EQ(GetFocus(), view().hwnd());

    // No row selected: the keys do nothing.
    {
        MenuPicker picker(L"", 1500);
        test::PressKey(page, VK_RETURN);
        test::PressKey(page, VK_F10, test::kShift);
        test::PressKey(page, VK_DELETE);
        EXPECT_TRUE(picker.items().empty());
    }
    EXPECT_TRUE(detailsOpened_.empty());
    EXPECT_TRUE(drivers_.CallsStartingWith(L"UninstallDevice").empty());

    view().SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Enter opens the details, as a double click does.
    test::PressKey(page, VK_RETURN);
    EXPECT_EQ(detailsOpened_, (std::vector<std::wstring>{L"Key desk"}));

    // Shift+F10 and the context-menu key open the row's menu at the row.
    RECT label = view().ItemRect(row, LVIR_LABEL);
    MapWindowPoints(view().hwnd(), nullptr, reinterpret_cast<POINT*>(&label), 2);
    for (UINT key : {UINT{VK_F10}, UINT{VK_APPS}}) {
        SetFocus(view().hwnd());
        MenuPicker picker(L"Properties");
        test::PressKey(page, key, key == VK_F10 ? test::kShift : test::kNoModifier);
        EXPECT_EQ(picker.items(), (std::vector<std::wstring>{L"Send File...", L"", L"Uninstall",
                                                             L"", L"Properties"}))
            << key;
        const RECT at = picker.rect();
        EXPECT_EQ(at.left, label.left) << key;
        EXPECT_EQ(at.top, label.bottom) << key;
    }
    EXPECT_EQ(detailsOpened_.size(), 3u);

    // Delete asks first: No leaves the printer, Yes uninstalls it as the menu does.
    drivers_.nodes[L"SWD\\PRINTENUM\\{Q1-0}"].reboot = true;
    drivers_.nodes[L"USBPRINT\\ORVA1\\7&1"] = {};
    // Where the focus lands after a popup menu is the window manager's
    // business (and takes its time under load): the key goes to the list.
    SetFocus(view().hwnd());
    {
        test::BoxAnswerer boxes({{L"Uninstall", IDNO}});
        test::PressKey(page, VK_DELETE);
        const std::vector<test::SeenBox> seen = boxes.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text,
                  L"Uninstall 'Key desk'? Its printers, their jobs and its device nodes are "
                  L"removed.");
        EXPECT_TRUE(seen[0].yes && seen[0].no && seen[0].questionIcon);
    }
    EXPECT_TRUE(drivers_.CallsStartingWith(L"UninstallDevice").empty());
    logger_->Clear();
    // The test's parent is no dialog: nothing gives the list its focus back
    // after the box.
    SetFocus(view().hwnd());
    {
        test::BoxAnswerer boxes({{L"Uninstall", IDYES}});
        test::PressKey(page, VK_DELETE);
        EXPECT_EQ(boxes.seen().size(), 1u);
    }
    EXPECT_EQ(drivers_.CallsStartingWith(L"UninstallDevice").size(), 3u);
    ASSERT_FALSE(logger_->rows().empty());
    EXPECT_EQ(logger_->rows().back(),
              (test::LogRow{LogLevel::Info,
                            L"All tasks done. Reboot is needed by 1 removed instances."}));
}

TEST(PrinterDialogTest, SummaryHasANineRowBlockPerNodeAndTheTitleNamesThePrinter) {
    Tree tree;
    tree.Add(1, 1, L"\\\\.\\pipe\\tm7xx-page-nobody", true, {L"Front desk", L"Front desk (copy)"});
    const TmFullDevList list = Printers::GetAllDevices(tree.t, false);
    ASSERT_EQ(list.size(), 1u);
    auto logger = std::make_shared<test::RecordingLogger>();
    auto dialog = std::make_unique<CPrinterDialog>(list.begin()->second, logger, 0);
    ASSERT_NE(dialog->Create(nullptr), nullptr);
    const HWND window = dialog->hwnd();
    EXPECT_EQ(ui::WindowText(window), L"Front desk - Properties");
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    ASSERT_EQ(dialog->pages().Count(), 2);
    EXPECT_EQ(dialog->pages().tab().ItemText(0), L"Summary");
    EXPECT_EQ(dialog->pages().tab().ItemText(1), L"Management");
    EXPECT_EQ(dialog->pages().Current(), 0);

    const ui::ListView summary(GetDlgItem(dialog->pages().Page(0), IDC_SUMMARY_LIST));
    ASSERT_EQ(summary.ItemCount(), 36); // USB node, printer node, two queues
    const std::wstring dot = L"  \u25CF ";
    const std::vector<std::pair<std::wstring, std::wstring>> printerBlock = {
        {std::wstring(FindModel(1)->displayName),
         std::wstring(FindModel(1)->displayName) + L" description"},
        {dot + L"Class", L"Printer"},
        {dot + L"Instance ID", L"USBPRINT\\ORVA1\\7&1"},
        {dot + L"Parent ID",
         fmt::format(L"USB\\VID_{:04X}&PID_{:04X}\\SN1", kMakerVendorId, FindModel(1)->productId)},
        {dot + L"Container ID", L"{00000001-7A7A-4B4B-0102-030405060708}"},
        {dot + L"Present", L"Yes"},
        {dot + L"Has Problems", L"No"},
        {dot + L"Status", L"0x00000000"},
        {L"", L""},
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(summary.ItemText(9 + i, 0), printerBlock[i].first) << i;
        EXPECT_EQ(summary.ItemText(9 + i, 1), printerBlock[i].second) << i;
    }
    EXPECT_EQ(summary.ItemText(0, 0), L"USB Printing Support");
    EXPECT_EQ(summary.ItemText(18, 0), L"Front desk");
    EXPECT_EQ(summary.ItemText(27, 0), L"Front desk (copy)");
    for (int block = 0; block < 4; ++block)
        EXPECT_EQ(summary.ItemText(block * 9 + 8, 0) + summary.ItemText(block * 9 + 8, 1), L"");

    // Esc (IDCANCEL) with nothing running closes it.
    SendMessageW(window, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(dialog->hwnd(), nullptr);
    EXPECT_EQ(dialog->result(), IDCANCEL);
}

TEST(PrinterDialogTest, AnUpdateByKeyboardKeepsTheFocusAndEscIsRefusedUntilItEnds) {
    // The tape printer stays away in its bootloader switch for 3 s: long
    // enough for the keys to come while the update runs.
    SimProcess tape(8, "TD-BENCH", {"--restart-ms", "3000"});
    ASSERT_TRUE(tape.ready());
    Tree tree;
    tree.Add(8, 1, tape.Path(), true, {L"Tape bench"});
    const TmFullDevList list = Printers::GetAllDevices(tree.t, false);
    ASSERT_EQ(list.size(), 1u);
    test::TempDir dir;
    test::WriteFileBytes(dir / "fw.bin", std::vector<uint8_t>(65664, 0x5A));
    const std::wstring image = test::WidePath(dir / "fw.bin");
    auto logger = std::make_shared<test::RecordingLogger>();
    CPrinterDialog dialog(list.begin()->second, logger, 0,
                          [&](HWND) { return std::optional<std::wstring>(image); });
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    const HWND window = dialog.hwnd();
    const HWND mgmt = dialog.pages().Page(1);
    const HWND update = GetDlgItem(mgmt, IDC_MGMT_UPDATE);
    SendMessageW(window, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetDlgItem(dialog.pages().Page(0), IDC_SUMMARY_LIST)),
                 TRUE);
    ASSERT_TRUE(test::FocusInside(window));

    // Ctrl+Tab reaches Management, Ctrl+Shift+Tab goes back, Ctrl+PgDn again;
    // Tab then walks to "PBB Update" and Space presses it.
    test::PressKey(window, VK_TAB, test::kCtrl);
    EXPECT_EQ(dialog.pages().Current(), 1);
    test::PressKey(window, VK_TAB, test::kCtrl | test::kShift);
    EXPECT_EQ(dialog.pages().Current(), 0);
    test::PressKey(window, VK_NEXT, test::kCtrl);
    ASSERT_EQ(dialog.pages().Current(), 1);
    EXPECT_EQ(GetFocus(), GetDlgItem(window, IDC_PRINTER_TAB));
    test::PressKey(window, VK_TAB); // from the tab strip into the page
    ASSERT_EQ(GetFocus(), update);
    test::PressKey(window, VK_SPACE);
    ASSERT_FALSE(IsWindowEnabled(update)) << testing::PrintToString(logger->texts());

    // The disabled button gave the focus to the next control: the dialog
    // still answers keys: Esc is refused with the page's box.
    EXPECT_TRUE(test::FocusInside(window));
    EXPECT_TRUE(IsWindowEnabled(GetFocus()));
    {
        test::BoxAnswerer boxes({{L"Close", IDOK}});
        test::PressKey(window, VK_ESCAPE);
        const std::vector<test::SeenBox> seen = boxes.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, L"Update is in progress - can't close now.");
    }
    ASSERT_NE(dialog.hwnd(), nullptr);
    EXPECT_TRUE(IsWindow(mgmt));

    // Once the update has ended the button has the focus back, and Esc closes
    // the dialog.
    ASSERT_TRUE(test::PumpUntil(60000, [&] { return IsWindowEnabled(update) != FALSE; }));
    ASSERT_FALSE(logger->rows().empty());
    EXPECT_EQ(logger->rows().back(),
              (test::LogRow{LogLevel::Success, L"Update finished... successfully... ?"}));
    EXPECT_EQ(GetFocus(), update);
    test::PressKey(window, VK_ESCAPE);
    EXPECT_EQ(dialog.hwnd(), nullptr);
    EXPECT_EQ(dialog.result(), IDCANCEL);
}

} // namespace
