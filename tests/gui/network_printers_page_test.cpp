// Network printers in the Windows program, against tm7xx-sim processes on
// loopback TCP: the Add Network Printer dialog's detection, the tiles after the
// USB ones (badge, firmware, Offline) asked off the page's thread, Send File by
// the menu and by a drop, Remove from List, and the details dialog over TCP: its
// Summary, a firmware update, and a network configuration write that moves the
// printer (asked first, and followed to its new address).
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/add_network_printer_dialog.h"
#include "app/printer_dialog.h"
#include "app/printers_page.h"
#include "common/model_table.h"
#include "common/text.h"
#include "comms/printer_sync.h"
#include "devices/device_enum.h"
#include "devices/device_tree.h"
#include "res/resource.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"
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

namespace {

// A simulated printer in its own process, listening on loopback TCP (a free
// port), saving the jobs it takes.
class TcpSimProcess {
  public:
    // Starts the simulator on port 0 of the given host, so it takes a free port, then reads the
    // real "host:port" it writes to the ready file. If the file never appears or its line has no
    // colon, port_ stays 0 and ready() reports false, so each test asserts ready() before using
    // the endpoint.
    explicit TcpSimProcess(std::vector<std::string> extra, const std::string& host = "127.0.0.1") {
        const auto ready = dir_ / "ready.txt";
        // The jobs folder is passed to the simulator as its --save-jobs target, so it has to exist
        // before the process starts.
        std::filesystem::create_directories(jobs());
        std::vector<std::string> args = {"--tcp",         host + ":0",    "--save-jobs",
                                         jobs().string(), "--ready-file", ready.string(),
                                         "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The child's own output goes to sim.txt in the same temporary folder, beside the ready
        // file and the jobs.
        process_ = std::make_unique<test::ChildProcess>(TM7XX_SIM_PATH, args, dir_ / "sim.txt");
        // Waits up to 30000 ms; on timeout the constructor returns with port_ still 0.
        if (!test::WaitForFile(ready, 30000))
            return;
        std::ifstream in(ready);
        std::string endpoint;
        std::getline(in, endpoint);
        const auto colon = endpoint.rfind(':');
        if (colon == std::string::npos)
            return;
        host_ = FromUtf8(endpoint.substr(0, colon));
        // std::stoi throws if the text after the colon is not a number, and the exception leaves
        // the constructor.
        port_ = static_cast<uint16_t>(std::stoi(endpoint.substr(colon + 1)));
    }
    bool ready() const { return port_ != 0; }
    // Host and port come from the ready file; name and model come from the test, and the model is
    // not checked against the simulator's --model.
    NetworkPrinter Printer(const std::wstring& name, int model) const {
        return NetworkPrinter{name, host_, port_, model};
    }
    uint16_t port() const { return port_; }
    std::filesystem::path jobs() const { return dir_ / "jobs"; }
    // The raw bytes of each job taken so far, in arrival order.
    std::vector<std::vector<uint8_t>> Jobs() const { return test::SavedJobs(jobs()); }
    // Waits up to 15000 ms for the jobs folder to hold count saved jobs.
    bool WaitForJobs(size_t count) const { return test::WaitForSavedJobs(jobs(), count, 15000); }

  private:
    // Members are destroyed in reverse order, so process_ goes before dir_, the folder holding its
    // files.
    test::TempDir dir_;
    std::unique_ptr<test::ChildProcess> process_;
    std::wstring host_;
    uint16_t port_ = 0;
};

// The literal "Z:" is joined to TM7XX_SOURCE_DIR at compile time, so the path is the source
// folder's examples on drive Z:.
std::filesystem::path Example(const char* name) {
    return std::filesystem::path("Z:" TM7XX_SOURCE_DIR) / "examples" / name;
}

// Unlike test::Click, which sends BM_CLICK to the control, this sends the dialog the BN_CLICKED
// command with the button's handle directly. Unqualified calls to Click in this file resolve here,
// because the test namespace is not brought into scope.
void Click(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

bool Contains(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

// A unique printer name per run: the name is the printer's lock key, and tests
// of other binaries may run at the same time.
std::wstring Named(const wchar_t* base) {
    // e.g. Named(L"Bench") gives "Bench " followed by a name from test::UniqueName("n"), so
    // parallel runs never share a lock key.
    return fmt::format(L"{} {}", base, FromUtf8(test::UniqueName("n")));
}

// Detect is tried first on a port with nobody listening, then on the simulator's port; OK is tried
// first with a name that cannot be stored, then with one that can.
TEST(AddNetworkPrinterDialogTest, DetectFindsModelAndFirmwareAndOkGivesThePrinter) {
    // A dual-roll model: 70-byte status replies, its short code in the version text.
    TcpSimProcess printer({"--model", "6", "--version-text", "TM750DP 4.2"});
    ASSERT_TRUE(printer.ready());
    auto logger = std::make_shared<test::RecordingLogger>();
    CAddNetworkPrinterDialog dialog(logger);
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    const HWND window = dialog.hwnd();
    EXPECT_EQ(ui::WindowText(window), L"Add Network Printer");
    // A fresh dialog proposes port 9100, lists one model per ModelTable row and selects none.
    EXPECT_EQ(test::ItemText(window, IDC_NETADD_PORT), L"9100");
    const ui::ComboBox models(GetDlgItem(window, IDC_NETADD_MODEL));
    EXPECT_EQ(models.Count(), static_cast<int>(ModelTable().size()));
    EXPECT_EQ(models.CurSel(), -1);

    // Nobody at the port: the reason on the dialog and in the log, no model.
    SetDlgItemTextW(window, IDC_NETADD_HOST, L"127.0.0.1");
    // Port 1 on loopback is where the "nobody at the port" case is expected.
    SetDlgItemTextW(window, IDC_NETADD_PORT, L"1");
    Click(window, IDC_NETADD_DETECT);
    // rfind(prefix, 0) == 0 is a starts-with check: only the prefix is fixed, the reason after it
    // is not.
    EXPECT_EQ(test::ItemText(window, IDC_NETADD_FIRMWARE).rfind(L"Not detected: ", 0), 0u)
        << test::ItemText(window, IDC_NETADD_FIRMWARE);
    EXPECT_EQ(models.CurSel(), -1);
    ASSERT_FALSE(logger->rows().empty());
    EXPECT_EQ(logger->rows().back().level, LogLevel::Error);

    // The printer: its model chosen, its firmware shown, a name proposed.
    SetDlgItemTextW(window, IDC_NETADD_PORT, std::to_wstring(printer.port()).c_str());
    Click(window, IDC_NETADD_DETECT);
    // Asserted, not expected, since Tag(-1) below would read no item.
    ASSERT_GE(models.CurSel(), 0) << test::ItemText(window, IDC_NETADD_FIRMWARE);
    // Each model entry's tag is its model number, here the 6 given to the simulator.
    EXPECT_EQ(models.Tag(models.CurSel()), 6);
    const std::wstring model(FindModel(6)->displayName);
    // The text ends with what the simulator was given as --version-text.
    EXPECT_EQ(test::ItemText(window, IDC_NETADD_FIRMWARE), L"Fw: 1.20 (3/45) TM750DP 4.2");
    // The proposed name is the model's display name with the host in brackets.
    EXPECT_EQ(test::ItemText(window, IDC_NETADD_NAME), model + L" (127.0.0.1)");

    // A name that cannot be stored keeps the dialog open with the reason.
    SetDlgItemTextW(window, IDC_NETADD_NAME, L"Back\\office");
    {
        // The answerer's thread starts before the click, because Click blocks in the box's modal
        // loop until the helper presses OK.
        test::BoxAnswerer boxes({{L"Add Network Printer", IDOK}});
        Click(window, IDOK);
        const std::vector<test::SeenBox> seen = boxes.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].warningIcon);
        EXPECT_FALSE(seen[0].text.empty());
    }
    // A non-null window means the dialog did not end after the refused name.
    ASSERT_NE(dialog.hwnd(), nullptr);
    EXPECT_FALSE(dialog.printer().has_value());

    // Surrounding spaces are trimmed, so the stored name is "Back office".
    SetDlgItemTextW(window, IDC_NETADD_NAME, L"  Back office  ");
    Click(window, IDOK);
    // OK with a valid name ends the dialog: its window is gone and result() is IDOK.
    EXPECT_EQ(dialog.hwnd(), nullptr);
    EXPECT_EQ(dialog.result(), IDOK);
    ASSERT_TRUE(dialog.printer().has_value());
    EXPECT_EQ(dialog.printer()->name, L"Back office");
    EXPECT_EQ(dialog.printer()->host, L"127.0.0.1");
    EXPECT_EQ(dialog.printer()->port, printer.port());
    EXPECT_EQ(dialog.printer()->model, 6);
}

class NetworkPrintersPageTest : public ::testing::Test {
  protected:
    // Builds the page's hooks: USB devices from tree_, the network list from store_, the real
    // status question. Tests fill store_ and tree_ before calling Open, since the page lists both
    // while it is created.
    void Open() {
        CPrintersPage::System system;
        system.listDevices = [this](bool rescan) {
            return Printers::GetAllDevices(tree_.t, rescan);
        };
        system.drivers = &drivers_;
        system.chooseFile = [this](HWND) { return chosenFile_; };
        // USB details and USB sends do nothing here; the network paths are what these tests watch.
        system.showDetails = [](const FULL_DEV_ENTRY&, HWND) {};
        system.sendFile = [](const FULL_DEV_ENTRY&, const std::wstring&) {};
        // The list in memory: the registry's list is the user's, and other
        // tests use it. The status questions and Send File are the product's.
        system.listNetwork = [this] { return store_; };
        // The name is the key: a printer with a listed name replaces that entry, any other is
        // appended.
        system.saveNetwork = [this](const NetworkPrinter& printer) {
            for (NetworkPrinter& listed : store_)
                if (listed.name == printer.name) {
                    listed = printer;
                    return;
                }
            store_.push_back(printer);
        };
        // Returns whether anything was removed, so an unknown name gives false.
        system.removeNetwork = [this](const std::wstring& name) {
            const auto before = store_.size();
            std::erase_if(store_, [&](const NetworkPrinter& p) { return p.name == name; });
            return store_.size() != before;
        };
        // The product's status question, with why a printer did not answer
        // kept for the failure messages.
        system.probeNetwork = [probeErrors =
                                   probeErrors_](const std::vector<NetworkPrinter>& printers) {
            std::vector<PrinterProbe> probes = ProbeNetworkPrinters(printers);
            const std::lock_guard<std::mutex> lock(probeErrors->mutex);
            for (size_t i = 0; i < probes.size(); ++i)
                if (!probes[i].online)
                    probeErrors->texts +=
                        common::ToUtf8(printers[i].name) + ": " + probes[i].error + "\n";
            return probes;
        };
        // Gives the page whatever the test put in toAdd_.
        system.askNetworkPrinter = [this](HWND) { return toAdd_; };
        // Records each opened name and returns afterDetails_ when set, otherwise the printer
        // unchanged, so a test can play a details dialog that moved the printer.
        system.showNetworkDetails = [this](const NetworkPrinter& printer, HWND) {
            detailsOpened_.push_back(printer.name);
            return afterDetails_ ? *afterDetails_ : printer;
        };
        // The hooks capture this, so the page must not outlive the fixture's members.
        page_ = std::make_unique<CPrintersPage>(logger_, std::move(system));
        ASSERT_NE(page_->Create(parent_.hwnd()), nullptr);
    }
    // page_ is declared before store_, toAdd_ and the rest, so without this reset it would be
    // destroyed after the members its hooks use.
    void TearDown() override { page_.reset(); }

    ui::ListView view() const { return page_->list(); }
    // The first row whose first column equals name, or -1 if none does.
    int RowOf(const std::wstring& name) const {
        for (int i = 0; i < view().ItemCount(); ++i)
            if (view().ItemText(i, 0) == name)
                return i;
        return -1;
    }
    // Why printers did not answer, one line each, for failure messages.
    std::string ProbeErrors() const {
        const std::lock_guard<std::mutex> lock(probeErrors_->mutex);
        return probeErrors_->texts;
    }
    // The page's window lives on this thread, so its messages run only while PumpUntil dispatches
    // them; waits up to 30000 ms until every started probe has been shown.
    bool WaitForAnswers() {
        return test::PumpUntil(30000,
                               [&] { return page_->probesShown() == page_->probesStarted(); });
    }
    POINT CentreOf(int row) const {
        const RECT r = view().ItemRect(row, LVIR_LABEL);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // Plays the list view's NM_RCLICK to the page with the tile's centre; the menu it opens is
    // answered by a test::MenuPicker made beforehand.
    void RightClick(int row) {
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = view().hwnd();
        click.hdr.idFrom = IDC_PRINTERS_LIST;
        click.hdr.code = NM_RCLICK;
        click.iItem = row;
        click.ptAction = CentreOf(row);
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&click));
    }
    void DoubleClick(int row) {
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = view().hwnd();
        click.hdr.idFrom = IDC_PRINTERS_LIST;
        click.hdr.code = NM_DBLCLK;
        click.iItem = row;
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&click));
    }
    // The drop goes to the list view itself at the tile's centre; the files arrive in vector
    // order.
    void Drop(int row, const std::vector<std::wstring>& files) {
        SendMessageW(view().hwnd(), WM_DROPFILES,
                     reinterpret_cast<WPARAM>(test::MakeDrop(CentreOf(row), files)), 0);
    }
    // The buffer is zero-filled, so if the page writes nothing the result is an empty string.
    std::wstring InfoTip(int row) {
        std::vector<wchar_t> buffer(1024, L'\0');
        NMLVGETINFOTIPW request{};
        request.hdr.hwndFrom = view().hwnd();
        request.hdr.idFrom = IDC_PRINTERS_LIST;
        request.hdr.code = LVN_GETINFOTIPW;
        request.pszText = buffer.data();
        request.cchTextMax = static_cast<int>(buffer.size());
        request.iItem = row;
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST,
                     reinterpret_cast<LPARAM>(&request));
        return buffer.data();
    }
    std::vector<std::wstring> ErrorTexts() const {
        std::vector<std::wstring> texts;
        for (const test::LogRow& row : logger_->rows())
            if (row.level == LogLevel::Error)
                texts.push_back(row.text);
        return texts;
    }

    // The in-memory device tree of the USB printers (see printers_page_test).
    struct Tree {
        // Builds a USB printer whose USB node is unplugged: a USB node, a printer node and a queue
        // node, chained by Parent and sharing one ContainerId. n keeps each printer's GUID, serial
        // and queue id apart.
        MemoryDeviceTree t;
        void AddOffline(int model, uint32_t n, const std::wstring& queue) {
            const ModelRow& row = *FindModel(model);
            const GUID container{n, 0x7A7A, 0x4B4B, {1, 2, 3, 4, 5, 6, 7, 8}};
            const std::wstring usbId =
                fmt::format(L"USB\\VID_{:04X}&PID_{:04X}\\SN{}", kMakerVendorId, row.productId, n);
            const DevInst usb = t.AddNode(devclass::Usb, 0x01802400);
            t.SetMultiString(usb, devpkey::HardwareIds,
                             {fmt::format(L"USB\\VID_{:04X}&PID_{:04X}&REV_0100", kMakerVendorId,
                                          row.productId)});
            auto common = [&](DevInst node, const std::wstring& name, const std::wstring& id,
                              const std::wstring& parent, const wchar_t* cls) {
                t.SetString(node, devpkey::Name, name);
                t.SetString(node, devpkey::DeviceDesc, name);
                t.SetString(node, devpkey::Class, cls);
                t.SetGuid(node, devpkey::ContainerId, container);
                t.SetString(node, devpkey::InstanceId, id);
                t.SetString(node, devpkey::Parent, parent);
                t.SetBool(node, devpkey::IsPresent, true);
            };
            common(usb, L"USB Printing Support", usbId, L"USB\\ROOT_HUB30\\4&1", L"USB");
            // Overrides the IsPresent true set by common, so this printer's tile is offline.
            t.SetBool(usb, devpkey::IsPresent, false); // unplugged
            t.AddInterface(devclass::UsbPrintInterface, usb, 0, L"\\\\.\\pipe\\tm7xx-net-nobody");
            const std::wstring printerId = fmt::format(L"USBPRINT\\ORVA{}\\7&{}", model, n);
            const DevInst printer = t.AddNode(devclass::Printer);
            t.SetMultiString(printer, devpkey::HardwareIds, {std::wstring(row.hardwareId)});
            common(printer, std::wstring(row.displayName), printerId, usbId, L"Printer");
            const DevInst q = t.AddNode(devclass::PrintQueue);
            t.SetString(q, devpkey::DrvPkgModel, std::wstring(row.displayName));
            t.SetString(q, devpkey::Manufacturer, L"ORVA");
            // The doubled braces are fmt's literal braces: n = 1 gives "SWD\PRINTENUM\{Q1}".
            common(q, queue, fmt::format(L"SWD\\PRINTENUM\\{{Q{}}}", n), printerId, L"PrintQueue");
        }
    };

    Tree tree_;
    test::FakeDriverSystem drivers_;
    std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
    test::PageParent parent_;
    // Filled by the probe hook off the test's thread and read by ProbeErrors, always under its
    // mutex.
    struct ProbeErrorLog {
        std::mutex mutex;
        std::string texts;
    };
    std::shared_ptr<ProbeErrorLog> probeErrors_ = std::make_shared<ProbeErrorLog>();
    std::unique_ptr<CPrintersPage> page_;
    std::vector<NetworkPrinter> store_;
    // What the "Add Network Printer..." dialog hook returns.
    std::optional<NetworkPrinter> toAdd_;
    // When set, what the details hook returns in place of the printer it was given.
    std::optional<NetworkPrinter> afterDetails_;
    std::vector<std::wstring> detailsOpened_;
    std::optional<std::wstring> chosenFile_;
};

TEST_F(NetworkPrintersPageTest, TilesComeAfterTheUsbOnesAndOnesThatDoNotAnswerGoOffline) {
    TcpSimProcess bench({"--model", "8", "--version-text", "TD820 BENCH"});
    // Takes the connection and never answers: its question runs to its budget.
    TcpSimProcess stalled({"--model", "1", "--stall"});
    // Both simulators must have reported an endpoint before their printers are listed.
    ASSERT_TRUE(bench.ready() && stalled.ready());
    // The one USB printer, "Front desk", is row 0, ahead of the ten network tiles.
    tree_.AddOffline(1, 1, L"Front desk");
    const std::wstring benchName = Named(L"Bench"), stalledName = Named(L"Stalled");
    store_ = {bench.Printer(benchName, 8), stalled.Printer(stalledName, 1)};
    // More that never answer: all are asked at once, so they cost one budget.
    for (int i = 0; i < 8; ++i)
        store_.push_back(stalled.Printer(Named(L"Silent"), 3));
    // Eleven tiles: one USB, then bench, stalled and eight silent ones in store_ order.
    Open();

    // The page is back before any answer: every network tile is still asking.
    ASSERT_EQ(view().ItemCount(), 11);
    // Fewer shown than started proves the page came back before the probes answered.
    EXPECT_LT(page_->probesShown(), page_->probesStarted());
    EXPECT_EQ(view().ItemText(0, 0), L"Front desk");
    for (int row = 1; row < 11; ++row) {
        // Network row r shows store_[r - 1], the store's order after the single USB row.
        EXPECT_EQ(view().ItemText(row, 0), store_[row - 1].name);
        EXPECT_EQ(view().ItemText(row, 2), L"Fw: (asking)");
        EXPECT_FALSE(view().IsCut(row));
    }

    ASSERT_TRUE(WaitForAnswers());
    const int benchRow = RowOf(benchName), stalledRow = RowOf(stalledName);
    ASSERT_EQ(benchRow, 1);
    ASSERT_EQ(stalledRow, 2);
    // The second column of a network tile is "Net: " and its endpoint.
    EXPECT_EQ(view().ItemText(benchRow, 1), fmt::format(L"Net: 127.0.0.1:{}", bench.port()));
    EXPECT_EQ(view().ItemText(benchRow, 2), L"Fw: 1.20 (3/45) TD820 BENCH") << ProbeErrors();
    EXPECT_FALSE(view().IsCut(benchRow));
    // Rows 2 to 10 all use the stalled simulator, so all must be Offline and cut.
    for (int row = 2; row < 11; ++row) {
        EXPECT_EQ(view().ItemText(row, 2), L"Offline") << row;
        EXPECT_TRUE(view().IsCut(row)) << row;
    }
    // Network tiles have the model's picture with the network badge: the same
    // pixels but in the lower right corner, where the badge's blue is.
    EXPECT_EQ(view().ItemImage(0), 1);
    // A network tile's image is the model's index plus 10: 18 for model 8 and 11 for model 1,
    // while the USB model 1 tile uses 1.
    EXPECT_EQ(view().ItemImage(benchRow), 10 + 8);
    EXPECT_EQ(view().ItemImage(stalledRow), 10 + 1);
    const HIMAGELIST images = view().ImageList(LVSIL_NORMAL);
    // Rows are 48 pixels wide; the loop compares the upper left 24 by 24 pixels, which the badge
    // must leave untouched.
    const std::vector<uint32_t> plain = test::TilePixels(images, 8),
                                badged = test::TilePixels(images, 18);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(badged[y * 48 + x], plain[y * 48 + x]) << x << "," << y;
    // Pixel (35, 41) lies in the lower right quarter, where the badge is drawn.
    const uint32_t corner = badged[41 * 48 + 35]; // inside the badge's disc, off its symbol
    EXPECT_NE(corner, plain[41 * 48 + 35]);
    EXPECT_GT(corner & 0xFF, 0xB0u) << std::hex << corner;         // blue
    EXPECT_LT((corner >> 16) & 0xFF, 0x60u) << std::hex << corner; // little red
    // The tip begins with the model's display name and " (Network)", then holds the endpoint and
    // the Offline reason.
    const std::wstring tip = InfoTip(stalledRow);
    EXPECT_EQ(tip.rfind(std::wstring(FindModel(1)->displayName) + L" (Network)", 0), 0u) << tip;
    EXPECT_TRUE(Contains(tip, fmt::format(L"127.0.0.1:{}", stalled.port()))) << tip;
    EXPECT_TRUE(Contains(tip, L"Offline") && Contains(tip, L"Error:")) << tip;

    // A USB printer plugged in later comes before the network tiles, which stay.
    std::vector<LPARAM> networkTags;
    // The tags are kept to prove the network tiles survive the refresh as the same items.
    for (int row = 1; row < 11; ++row)
        networkTags.push_back(view().ItemTag(row));
    // The hot plug code as the notification code makes this refresh the one a device change
    // triggers.
    tree_.AddOffline(2, 2, L"Back desk");
    SendMessageW(page_->hwnd(), WM_COMMAND,
                 MAKEWPARAM(IDC_PRINTERS_REFRESH, CPrintersPage::kHotPlugCode), 0);
    // Twelve rows: "Back desk" at row 1, each network tile one row lower with its old tag.
    ASSERT_EQ(view().ItemCount(), 12);
    EXPECT_EQ(RowOf(L"Back desk"), 1);
    for (int row = 2; row < 12; ++row)
        EXPECT_EQ(view().ItemTag(row), networkTags[row - 2]) << row;
    // The answer already shown is still there after the refresh.
    EXPECT_EQ(view().ItemText(RowOf(benchName), 2), L"Fw: 1.20 (3/45) TD820 BENCH")
        << ProbeErrors();
}

TEST_F(NetworkPrintersPageTest, SendFileByTheMenuAndDroppedFilesReachTheNetworkPrinter) {
    TcpSimProcess desk({"--model", "1", "--version-text", "TM750 DESK"});
    TcpSimProcess stalled({"--model", "1", "--stall"});
    ASSERT_TRUE(desk.ready() && stalled.ready());
    const std::wstring deskName = Named(L"Desk"), stalledName = Named(L"Stalled");
    store_ = {desk.Printer(deskName, 1), stalled.Printer(stalledName, 1)};
    Open();
    ASSERT_TRUE(WaitForAnswers());
    const int row = RowOf(deskName);
    ASSERT_GE(row, 0);
    ASSERT_EQ(view().ItemText(row, 2), L"Fw: 1.20 (3/45) TM750 DESK") << ProbeErrors();

    // The network menu: no Uninstall, "Remove from List" instead.
    chosenFile_ = test::WidePath(Example("box.opl"));
    {
        // The picker chooses "Send File..." when the menu opens and records every item; separators
        // read as "".
        test::MenuPicker picker(L"Send File...");
        RightClick(row);
        EXPECT_EQ(picker.items(),
                  (std::vector<std::wstring>{L"Send File...", L"", L"Remove from List", L"",
                                             L"Properties"}));
    }
    // The menu's send is the first job, box.opl, chosen through chosenFile_.
    ASSERT_TRUE(desk.WaitForJobs(1)) << testing::PrintToString(logger_->texts());

    // Two files dropped on the online tile: two jobs, in drop order.
    Drop(RowOf(deskName),
         {test::WidePath(Example("ruler.opl")), test::WidePath(Example("box.opl"))});
    // Three in all: the menu's job and the two dropped files.
    ASSERT_TRUE(desk.WaitForJobs(3)) << testing::PrintToString(logger_->texts());
    const auto jobs = desk.Jobs();
    // Jobs arrive in order: the menu's box.opl, then ruler.opl and box.opl as dropped.
    EXPECT_EQ(jobs[0], test::ReadFileBytes(Example("box.opl")));
    EXPECT_EQ(jobs[1], test::ReadFileBytes(Example("ruler.opl")));
    EXPECT_EQ(jobs[2], test::ReadFileBytes(Example("box.opl")));

    // On the offline tile nothing is sent; the log says why and shows itself.
    const int shows = logger_->shows();
    // The stalled printer was marked Offline by its probe, so the drop is refused without a
    // connection.
    Drop(RowOf(stalledName), {test::WidePath(Example("box.opl"))});
    // The refusal shows the log window exactly once.
    EXPECT_EQ(logger_->shows(), shows + 1);
    ASSERT_FALSE(ErrorTexts().empty());
    EXPECT_EQ(ErrorTexts().back(),
              fmt::format(L"'{}' printer was offline during last check. Refresh the list if "
                          L"needed",
                          stalledName));
    // Checked at once, not waited for: nothing is sent to an offline tile.
    EXPECT_EQ(stalled.Jobs().size(), 0u);

    // Properties and a double click open the details of the network printer.
    {
        test::MenuPicker picker(L"Properties");
        RightClick(RowOf(deskName));
    }
    DoubleClick(RowOf(stalledName));
    // Properties on the desk tile first, then the double click on the stalled tile.
    EXPECT_EQ(detailsOpened_, (std::vector<std::wstring>{deskName, stalledName}));
}

TEST_F(NetworkPrintersPageTest, AddFromTheRefreshDropDownAndRemoveFromTheList) {
    TcpSimProcess desk({"--model", "2", "--version-text", "TM750S"});
    ASSERT_TRUE(desk.ready());
    const std::wstring first = Named(L"First"), second = Named(L"Second");
    // Port 1 has no listener, so this printer's tile ends Offline.
    store_ = {NetworkPrinter{first, L"127.0.0.1", 1, 1}};
    Open();
    ASSERT_TRUE(WaitForAnswers());
    ASSERT_EQ(view().ItemCount(), 1);

    // "Add Network Printer..." saves what its dialog gives and shows its tile.
    toAdd_ = desk.Printer(second, 2);
    {
        // BCN_DROPDOWN from the Refresh split button opens the menu whose "Add Network Printer..."
        // item the picker chooses.
        test::MenuPicker picker(L"Add Network Printer...");
        NMBCDROPDOWN notice{};
        notice.hdr = {GetDlgItem(page_->hwnd(), IDC_PRINTERS_REFRESH), IDC_PRINTERS_REFRESH,
                      static_cast<UINT>(BCN_DROPDOWN)};
        SendMessageW(page_->hwnd(), WM_NOTIFY, IDC_PRINTERS_REFRESH,
                     reinterpret_cast<LPARAM>(&notice));
    }
    // The added printer goes through saveNetwork and is appended after the first.
    ASSERT_EQ(store_.size(), 2u);
    EXPECT_EQ(store_[1].name, second);
    ASSERT_EQ(view().ItemCount(), 2);
    ASSERT_TRUE(WaitForAnswers());
    EXPECT_EQ(view().ItemText(RowOf(second), 2), L"Fw: 1.20 (3/45) TM750S") << ProbeErrors();
    EXPECT_EQ(view().ItemText(RowOf(first), 2), L"Offline");
    EXPECT_TRUE(view().IsCut(RowOf(first)));

    // "Remove from List" on the menu.
    {
        test::MenuPicker picker(L"Remove from List");
        RightClick(RowOf(first));
    }
    ASSERT_EQ(store_.size(), 1u);
    EXPECT_EQ(store_[0].name, second);
    ASSERT_EQ(view().ItemCount(), 1);
    EXPECT_EQ(view().ItemText(0, 0), second);

    // Delete on the selected tile asks first: No keeps it, Yes removes it.
    const HWND page = page_->hwnd();
    // The page is enabled and shown so its list can take the focus and the Delete key.
    EnableWindow(page, TRUE);
    ShowWindow(page, SW_SHOW);
    view().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // No comes first, so the printer is still listed when Yes is answered.
    for (const int answer : {IDNO, IDYES}) {
        SetFocus(view().hwnd());
        ASSERT_EQ(GetFocus(), view().hwnd());
        // The answerer starts before the key press, which blocks in the question box until it is
        // answered.
        test::BoxAnswerer boxes({{L"Remove from List", answer}});
        test::PressKey(page, VK_DELETE);
        const std::vector<test::SeenBox> seen = boxes.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text,
                  fmt::format(L"Remove '{}' from the list of network printers?", second));
        // After No the store keeps the printer; after Yes it is empty.
        EXPECT_EQ(store_.size(), answer == IDNO ? 1u : 0u);
    }
    EXPECT_EQ(view().ItemCount(), 0);
    // Neither removal path logs an error.
    EXPECT_TRUE(ErrorTexts().empty()) << testing::PrintToString(ErrorTexts());
}

TEST_F(NetworkPrintersPageTest, APrinterWhoseLockIsHeldKeepsItsTileAndIsAskedAgain) {
    TcpSimProcess desk({"--model", "1", "--version-text", "TM750 HELD"});
    ASSERT_TRUE(desk.ready());
    const std::wstring name = Named(L"Held");
    store_ = {desk.Printer(name, 1)};
    // A conversation of this computer holds the printer: the question waits
    // for no one and does not cut in.
    std::optional<PrinterSync> held(std::in_place, name, 2000);
    // The page opens while the lock is held, so its first probe cannot talk to the printer.
    Open();
    ASSERT_TRUE(WaitForAnswers());
    // A held lock leaves the tile asking, neither Offline nor cut.
    EXPECT_EQ(view().ItemText(0, 2), L"Fw: (asking)");
    EXPECT_FALSE(view().IsCut(0));

    // The probe count before release, so the wait below needs a newer probe.
    const uint64_t asked = page_->probesStarted();
    // Releasing the lock lets the page ask again.
    held.reset();
    ASSERT_TRUE(test::PumpUntil(30000, [&] {
        return page_->probesStarted() > asked && page_->probesShown() == page_->probesStarted();
    }));
    EXPECT_EQ(view().ItemText(0, 2), L"Fw: 1.20 (3/45) TM750 HELD") << ProbeErrors();
}

// The list the tool keeps is the program's: a printer "tm7xx printers add"
// lists is a tile of the product's page, and its "Remove from List" takes it off
// the tool's list.
TEST(NetworkPrinterListTest, TheToolsPrinterIsATileAndRemoveFromListTakesItOffForTheTool) {
    TcpSimProcess desk({"--model", "2", "--version-text", "TM750S SHARED"});
    ASSERT_TRUE(desk.ready());
    const std::wstring name = Named(L"Shared");
    // The list is the prefix user's: the printer goes again whatever happens.
    struct Cleanup {
        // The destructor removes the printer even when an ASSERT ends the test early; it swallows
        // exceptions, since one thrown from a destructor during stack unwinding would terminate
        // the program.
        std::wstring name;
        ~Cleanup() {
            try {
                RemoveNetworkPrinter(name);
            } catch (const std::exception&) {
            }
        }
    } cleanup{name};
    // The command line tool adds the printer to the same list the product's page reads.
    const test::ChildResult added =
        test::RunChild(TM7XX_CLI_PATH, {"printers", "add", ToUtf8(name),
                                        fmt::format("127.0.0.1:{}", desk.port()), "--model", "2"});
    ASSERT_EQ(added.exitCode, 0) << added.output;

    auto logger = std::make_shared<test::RecordingLogger>();
    test::PageParent parent;
    // Built without a System, so it uses the product's own list and real probes.
    CPrintersPage page(logger); // the product's page: the user's list, the real questions
    ASSERT_NE(page.Create(parent.hwnd()), nullptr);
    // Waits up to 30000 ms for every probe of the user's list to be shown.
    ASSERT_TRUE(test::PumpUntil(30000, [&] { return page.probesShown() == page.probesStarted(); }));
    const ui::ListView view = page.list();
    int row = -1;
    // The last row with the name; -1 if absent.
    for (int i = 0; i < view.ItemCount(); ++i)
        if (view.ItemText(i, 0) == name)
            row = i;
    ASSERT_GE(row, 0);
    EXPECT_EQ(view.ItemText(row, 1), fmt::format(L"Net: 127.0.0.1:{}", desk.port()));
    EXPECT_EQ(view.ItemText(row, 2), L"Fw: 1.20 (3/45) TM750S SHARED");

    {
        test::MenuPicker picker(L"Remove from List");
        NMITEMACTIVATE click{};
        click.hdr = {view.hwnd(), IDC_PRINTERS_LIST, static_cast<UINT>(NM_RCLICK)};
        click.iItem = row;
        const RECT r = view.ItemRect(row, LVIR_LABEL);
        click.ptAction = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        SendMessageW(page.hwnd(), WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&click));
    }
    for (int i = 0; i < view.ItemCount(); ++i)
        EXPECT_NE(view.ItemText(i, 0), name);
    // The tool's own list no longer holds the removed printer.
    const test::ChildResult listed = test::RunChild(TM7XX_CLI_PATH, {"printers", "list"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_EQ(listed.output.find(ToUtf8(name)), std::string::npos) << listed.output;
}

TEST(NetworkPrinterDialogTest, SummaryShowsTheEndpointAndAFirmwareUpdateGoesOverTcp) {
    sim::SimOptions options;
    options.model = 8;
    // The simulator waits 300 ms on restart, keeping the bootloader switch short.
    options.restartDelayMs = 300;
    sim::PrinterSimulator printer(options);
    // Port 0 lets the server take a free port; its Endpoint() gives the real one.
    const auto server = sim::StartTcpServer(printer, "127.0.0.1", 0);
    const std::string endpoint = server->Endpoint();
    // The port is the text after the last colon of the endpoint.
    const uint16_t port =
        static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    const NetworkPrinter bench{Named(L"Tape bench"), L"127.0.0.1", port, 8};

    test::TempDir dir;
    // Bytes follow i * 7 truncated to a byte, e.g. byte 40 is 280 mod 256 = 24, so a dropped or
    // reordered block changes the image compared at the end.
    std::vector<uint8_t> image(65664);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    test::WriteFileBytes(dir / "fw.bin", image);
    const std::wstring path = test::WidePath(dir / "fw.bin");
    auto logger = std::make_shared<test::RecordingLogger>();
    // The file chooser always returns the written image's path.
    CPrinterDialog dialog(bench, logger, 0,
                          [&](HWND) { return std::optional<std::wstring>(path); });
    ASSERT_NE(dialog.Create(nullptr), nullptr);
    EXPECT_EQ(ui::WindowText(dialog.hwnd()), bench.name + L" - Properties");

    const ui::ListView summary(GetDlgItem(dialog.pages().Page(0), IDC_SUMMARY_LIST));
    const std::wstring dot = L"  \u25CF ";
    const std::vector<std::pair<std::wstring, std::wstring>> rows = {
        {bench.name, L"Network printer"},
        {dot + L"Model", std::wstring(FindModel(8)->displayName)},
        {dot + L"Address", L"127.0.0.1"},
        {dot + L"Port", std::to_wstring(port)},
        {dot + L"Endpoint", fmt::format(L"TCP 127.0.0.1:{}", port)},
        {dot + L"Printer Lock", bench.name},
        {L"", L""},
    };
    // The count includes the blank row that ends the table.
    ASSERT_EQ(summary.ItemCount(), static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(summary.ItemText(static_cast<int>(i), 0), rows[i].first) << i;
        EXPECT_EQ(summary.ItemText(static_cast<int>(i), 1), rows[i].second) << i;
    }

    // "PBB Update": the tape model goes to its bootloader and takes the image.
    const HWND mgmt = dialog.pages().Page(1);
    // The update button stays disabled while the update runs.
    Click(mgmt, IDC_MGMT_UPDATE);
    ASSERT_FALSE(IsWindowEnabled(GetDlgItem(mgmt, IDC_MGMT_UPDATE)))
        << testing::PrintToString(logger->texts());
    // Waits up to 60000 ms for the update to finish and re-enable the button.
    ASSERT_TRUE(test::PumpUntil(
        60000, [&] { return IsWindowEnabled(GetDlgItem(mgmt, IDC_MGMT_UPDATE)) != FALSE; }));
    ASSERT_FALSE(logger->rows().empty());
    EXPECT_EQ(logger->rows().back(),
              (test::LogRow{LogLevel::Success, L"Update finished... successfully... ?"}))
        << testing::PrintToString(logger->texts());
    // The simulator's record of what it took: complete, taken in its bootloader, and byte for byte
    // the image.
    const sim::FirmwareReport report = printer.lastFirmware();
    EXPECT_TRUE(report.complete);
    EXPECT_TRUE(report.inBootloader);
    EXPECT_EQ(report.image, image);
    // Once the update has ended, IDCANCEL closes the dialog at once.
    SendMessageW(dialog.hwnd(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(dialog.hwnd(), nullptr);
}

TEST_F(NetworkPrintersPageTest, ANetworkWriteThatMovesThePrinterAsksFirstAndTheTileFollows) {
    // The printer's stored configuration is manual IPv4 at its address; a write
    // moves it to the written address (same port).
    TcpSimProcess moving({"--model", "1", "--version-text", "TM750 MOVER", "--follow-netcfg"});
    ASSERT_TRUE(moving.ready());
    const NetworkPrinter before = moving.Printer(Named(L"Mover"), 1);
    auto logger = std::make_shared<test::RecordingLogger>();
    std::optional<NetworkPrinter> after;
    {
        CPrinterDialog dialog(before, logger, 1);
        ASSERT_NE(dialog.Create(nullptr), nullptr);
        const HWND mgmt = dialog.pages().Page(1);
        // Reading the configuration shows the simulator's stored address, the loopback one the
        // printer is reached at.
        Click(mgmt, IDC_MGMT_READ);
        DWORD address = 0;
        SendMessageW(GetDlgItem(mgmt, IDC_MGMT_IPV4_ADDRESS), IPM_GETADDRESS, 0,
                     reinterpret_cast<LPARAM>(&address));
        ASSERT_EQ(address, MAKEIPADDRESS(127, 0, 0, 1)) << testing::PrintToString(logger->texts());
        SendMessageW(GetDlgItem(mgmt, IDC_MGMT_IPV4_ADDRESS), IPM_SETADDRESS, 0,
                     MAKEIPADDRESS(127, 0, 0, 2));

        // "No": nothing is written, the printer stays where it is.
        for (const int answer : {IDNO, IDYES}) {
            // Each write is asked about first; the helper answers No, then Yes.
            test::BoxAnswerer boxes({{L"Network Configuration", answer}});
            // Blocks in the question's modal loop until the helper answers.
            Click(mgmt, IDC_MGMT_WRITE);
            const std::vector<test::SeenBox> seen = boxes.seen();
            ASSERT_EQ(seen.size(), 1u) << testing::PrintToString(logger->texts());
            EXPECT_EQ(seen[0].text,
                      L"The printer will no longer be reachable at 127.0.0.1 \u2014 continue?");
            EXPECT_TRUE(seen[0].yes && seen[0].no);
        }
        // "Yes": written, and the page looks for the printer at its new address;
        // the dialog stays open until it has been found.
        {
            // Closing while the page waits for the moved printer is refused with a box that only
            // offers OK.
            test::BoxAnswerer boxes({{L"Close", IDOK}});
            SendMessageW(dialog.hwnd(), WM_COMMAND, IDCANCEL, 0);
            const std::vector<test::SeenBox> seen = boxes.seen();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].text, L"Waiting for the printer at 127.0.0.2 - can't close now.");
        }
        // The refusal keeps the dialog's window.
        ASSERT_NE(dialog.hwnd(), nullptr);
        // Waits up to 30000 ms until the dialog reports the printer at a new host.
        ASSERT_TRUE(test::PumpUntil(30000, [&] {
            return dialog.network() && dialog.network()->host != L"127.0.0.1";
        })) << testing::PrintToString(logger->texts());
        ASSERT_TRUE(dialog.network().has_value());
        EXPECT_EQ(dialog.network()->host, L"127.0.0.2");
        EXPECT_EQ(dialog.network()->port, before.port);
        EXPECT_EQ(logger->rows().back(),
                  (test::LogRow{LogLevel::Success,
                                fmt::format(L"'{}' answers at 127.0.0.2", before.name)}));
        // The page talks to it there now.
        const size_t rows = logger->rows().size();
        Click(mgmt, IDC_MGMT_READ);
        // No log rows are added by the read at the new address.
        EXPECT_EQ(logger->rows().size(), rows) << testing::PrintToString(logger->texts());
        SendMessageW(GetDlgItem(mgmt, IDC_MGMT_IPV4_ADDRESS), IPM_GETADDRESS, 0,
                     reinterpret_cast<LPARAM>(&address));
        EXPECT_EQ(address, MAKEIPADDRESS(127, 0, 0, 2));
        // Copied before the dialog is destroyed at the end of the block.
        after = dialog.network();
    }

    // The Printers page saves the moved printer when its details dialog
    // returns it, and the tile follows (and finds the printer there).
    store_ = {before};
    // The details hook will return the moved printer, as the dialog above did.
    afterDetails_ = after;
    Open();
    ASSERT_TRUE(WaitForAnswers());
    // The double click opens the details hook, and the page saves what it returns under the same
    // name.
    DoubleClick(RowOf(before.name));
    ASSERT_EQ(store_.size(), 1u);
    EXPECT_EQ(store_[0].host, L"127.0.0.2");
    // The moved tile is probed again, now at 127.0.0.2.
    ASSERT_TRUE(WaitForAnswers());
    const int row = RowOf(before.name);
    // The tile's endpoint follows the printer to its new address, with the same port.
    EXPECT_EQ(view().ItemText(row, 1), fmt::format(L"Net: 127.0.0.2:{}", before.port));
    EXPECT_EQ(view().ItemText(row, 2), L"Fw: 1.20 (3/45) TM750 MOVER") << ProbeErrors();
}

} // namespace
