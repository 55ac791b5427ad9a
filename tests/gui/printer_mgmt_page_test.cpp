// The Management page driven against a real simulator process behind a named
// pipe, as the page reaches a printer's USB interface: the firmware update
// through "PBB Update" and through the drop-down, a refused image, a printer
// that goes away, closing while an update runs, and the network configuration
// read into the controls and written back.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <shobjidl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/printer_mgmt_page.h"
#include "common/text.h"
#include "comms/printer_protocol.h"
#include "devices/device_records.h"
#include "print/send_file.h"
#include "res/resource.h"
#include "tests/gui/controls_test_ids.h"
#include "tests/gui/message_boxes.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "ui/controls.h"
#include "ui/dialog.h"

using namespace orva;
using common::LogLevel;
using test::LogRow;

namespace {

// tm7xx-sim.exe serving \\.\pipe\NAME, its event lines captured.
class SimProcess {
  public:
    // Gives each simulator its own pipe name so runs do not collide; the caller's options go after
    // the pipe and ready-file arguments, and the simulator's output goes to sim.txt in the
    // temporary directory.
    explicit SimProcess(std::vector<std::string> options) : pipe_(test::UniqueName("tm7xx-mgmt")) {
        std::vector<std::string> args{"--pipe", pipe_, "--ready-file", (dir_ / "ready").string()};
        args.insert(args.end(), options.begin(), options.end());
        process_ = std::make_unique<test::ChildProcess>(TM7XX_SIM_PATH, args, dir_ / "sim.txt");
        // Waits up to 30000 ms for the simulator to write its ready file. If it never appears,
        // ready_ stays false, and each test asserts ready() and prints Output() so the cause is
        // visible.
        ready_ = test::WaitForFile(dir_ / "ready", 30000);
    }
    bool ready() const { return ready_; }
    // The page opens this as if it were the printer's USB device path: "\\.\pipe\" followed by the
    // unique pipe name, widened from UTF-8.
    std::wstring devicePath() const { return common::FromUtf8("\\\\.\\pipe\\" + pipe_); }
    std::string Output() const { return process_->Output(); }
    // Searches everything the simulator has written so far, so a line once seen stays seen. A test
    // that needs an event from a later step must use text the earlier steps cannot produce.
    bool Saw(const std::string& line) const { return Output().find(line) != std::string::npos; }
    // Ends the simulator and its pipe with it, so later opens and requests from the page fail as
    // they would for an unplugged printer.
    void Kill() { process_->Kill(); }
    const test::TempDir& dir() const { return dir_; }

  private:
    // Declared first, so it is destroyed last: the ChildProcess object is destroyed before the
    // directory holding its ready and sim.txt files is removed.
    test::TempDir dir_;
    std::string pipe_;
    std::unique_ptr<test::ChildProcess> process_;
    bool ready_ = false;
};

// A top-level dialog holding the page, which closes (IDCANCEL, Esc, WM_CLOSE)
// only when the page agrees, as the details dialog does.
class PageHost : public ui::DialogImpl {
  public:
    // Holds only a reference to the page, so the page must outlive the host; the fixture's
    // TearDown resets host_ before page_ for that reason.
    explicit PageHost(CPrinterMgmtPage& page) : DialogImpl(IDD_T_PAGE_HOST), page_(page) {}

  protected:
    // Creates the page as a child of this dialog, then shows and enables it so that clicks and
    // keys sent to its controls are handled as a user's would be.
    bool OnInitDialog(HWND) override {
        page_.Create(hwnd());
        ShowWindow(page_.hwnd(), SW_SHOW);
        EnableWindow(page_.hwnd(), TRUE);
        return false;
    }
    // Only IDCANCEL is handled here, which is also what Esc produces. Every other command returns
    // false and is left to the default handling.
    bool OnCommand(int id, int, HWND) override {
        if (id != IDCANCEL)
            return false;
        TryClose();
        return true;
    }
    // WM_CLOSE goes through the same check as IDCANCEL, so both ways of closing are refused while
    // the page says no.
    bool OnClose() override {
        TryClose();
        return true;
    }

  private:
    // End runs only when CanClose returns true. Otherwise the dialog stays open, and any warning
    // box comes from CanClose itself.
    void TryClose() {
        if (page_.CanClose())
            End(IDCANCEL);
    }
    CPrinterMgmtPage& page_;
};

// Byte i is (i*7+3) truncated to 8 bits: byte 0 is 3, byte 1 is 10, and byte 37 is 262, which
// truncates to 6. Only the size matters to the tests: 65664 and 70000 bytes start an update, while
// 100 and 65535 are refused.
std::vector<uint8_t> Image(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    return image;
}

// The taskbar list, recording what the page asks of it and on which thread
// (Wine's cannot tell what it shows).
class FakeTaskbar : public ITaskbarList3 {
  public:
    struct Call {
        bool isValue; // SetProgressValue, else SetProgressState
        HWND window;
        int state;
        ULONGLONG done, total;
        DWORD thread;
    };
    // Returns a copy taken under the lock, because Record may run on another thread while the test
    // is reading.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    LONG references() const { return references_; }
    bool initialised() const { return initialised_; }

    // Always fails, so the page can only use the pointer it was given as an ITaskbarList3.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Only counts and never deletes, because the object lives on the test's stack. The count
    // starts at 1 for the reference the factory hands to the page, and the taskbar test expects 0
    // once the page is gone.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    // Records that the page initialised the list; the taskbar test checks this straight after
    // Open.
    HRESULT STDMETHODCALLTYPE HrInit() override {
        initialised_ = true;
        return S_OK;
    }
    // Stores the calling thread with each call, so the test can check that progress reported from
    // the updater's thread reaches the taskbar only from the window thread.
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG done,
                                               ULONGLONG total) override {
        Record({true, window, 0, done, total, GetCurrentThreadId()});
        return S_OK;
    }
    // TBPFLAG is stored as an int so that value calls and state calls share the one Call record;
    // state is left 0 for value calls.
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG state) override {
        Record({false, window, static_cast<int>(state), 0, 0, GetCurrentThreadId()});
        return S_OK;
    }
    // The page is not expected to use the remaining members; each of them returns E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }

  private:
    void Record(const Call& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::atomic<LONG> references_{1};
    bool initialised_ = false;
};

class PrinterMgmtPageTest : public ::testing::Test {
  protected:
    // A model 8 printer (a tape model: it has a bootloader) on the simulator.
    void Open(const SimProcess& sim, int model = 8, ITaskbarList3* taskbar = nullptr) {
        Open(sim.devicePath(), model, taskbar);
    }
    void Open(const std::wstring& devicePath, int model = 8, ITaskbarList3* taskbar = nullptr) {
        // Rebuilds the entry from scratch on every call. The printer gets a unique name, so the
        // log rows that quote DisplayName() belong to this run alone.
        entry_ = {};
        entry_.model = model;
        entry_.devicePath = devicePath;
        entry_.isPresent = true;
        entry_.printers.emplace_back();
        entry_.printers.back().printer.name = common::FromUtf8(test::UniqueName("Tagdeck test"));
        CPrinterMgmtPage::MakeTaskbar makeTaskbar;
        // With no taskbar, makeTaskbar stays an empty function and the page gets it as it is.
        if (taskbar != nullptr)
            makeTaskbar = [taskbar] { return taskbar; };
        page_ = std::make_unique<CPrinterMgmtPage>(
            entry_, logger_,
            [this](HWND) {
                ++asked_;
                return chosen_;
            },
            makeTaskbar);
        // ASSERT inside this helper returns only from Open itself, so a failure here is recorded,
        // but the calling test goes on unless it checks for the failure.
        host_ = std::make_unique<PageHost>(*page_);
        ASSERT_NE(host_->Create(nullptr), nullptr);
        ASSERT_NE(page_->hwnd(), nullptr);
    }
    void TearDown() override {
        // The host is destroyed first because it holds a reference to the page.
        host_.reset();
        page_.reset();
    }
    HWND page() const { return page_->hwnd(); }
    std::wstring name() const { return std::wstring(entry_.DisplayName()); }
    // Every call overwrites the same fw.bin, so each case in a loop replaces the previous image.
    std::wstring Choose(const std::vector<uint8_t>& bytes) {
        test::WriteFileBytes(files_ / "fw.bin", bytes);
        chosen_ = test::WidePath(files_ / "fw.bin");
        return *chosen_;
    }
    bool UpdateEnabled() const { return IsWindowEnabled(GetDlgItem(page(), IDC_MGMT_UPDATE)); }
    ui::ProgressBar bar() const { return ui::ProgressBar(GetDlgItem(page(), IDC_MGMT_PROGRESS)); }
    // Lets the page's posted messages run until the last row is the end row of
    // an update.
    bool PumpUntilUpdateEnds(int ms = 30000) {
        // Returns false if IsUpdating() still holds after ms milliseconds of pumping messages.
        return test::PumpUntil(ms, [this] { return !page_->IsUpdating(); });
    }
    std::wstring ComboText(int id) const {
        const ui::ComboBox combo(GetDlgItem(page(), id));
        // A combo box with nothing selected reads as an empty string rather than an item's text.
        return combo.CurSel() < 0 ? L"" : combo.Text(combo.CurSel());
    }
    // CanClose of an idle page: true, and no box (one would be answered, so a
    // wrong box cannot hang the test).
    bool ClosesWithoutABox() {
        test::BoxAnswerer answerer({{L"Close", IDOK}}, 1500);
        const bool closes = page_->CanClose();
        // Both conditions must hold: CanClose agrees, and the answerer saw no box in its 1500 ms
        // window.
        return closes && answerer.seen().empty();
    }
    // The test's own channel to the same simulator the page talks to, used to store and read the
    // network configuration without going through the page.
    PrinterEndpoint Endpoint() const { return UsbEndpointOf(entry_); }

    common::FULL_DEV_ENTRY entry_;
    std::shared_ptr<test::RecordingLogger> logger_ = std::make_shared<test::RecordingLogger>();
    std::unique_ptr<CPrinterMgmtPage> page_;
    std::unique_ptr<PageHost> host_;
    test::TempDir files_;
    // Empty means the file chooser was cancelled.
    std::optional<std::wstring> chosen_;
    // Counts how many times the page asked for a file.
    int asked_ = 0;
};

TEST_F(PrinterMgmtPageTest, TemplateListsAndResizing) {
    // The pipe has no server; this test only looks at the layout, so no simulator is needed.
    Open(L"\\\\.\\pipe\\tm7xx-mgmt-nobody");
    const HWND split = GetDlgItem(page(), IDC_MGMT_UPDATE);
    EXPECT_EQ(test::ItemText(page(), IDC_MGMT_UPDATE), L"PBB Update");
    EXPECT_EQ(GetWindowLongW(split, GWL_STYLE) & BS_TYPEMASK, BS_SPLITBUTTON);
    EXPECT_EQ(test::ItemText(page(), IDC_MGMT_LAN_ENABLED), L"LAN Enabled");
    EXPECT_EQ(test::ItemText(page(), IDC_MGMT_READ), L"R");
    EXPECT_EQ(test::ItemText(page(), IDC_MGMT_WRITE), L"W");
    wchar_t cls[64] = L"";
    for (int id : {IDC_MGMT_IPV4_ADDRESS, IDC_MGMT_IPV4_MASK, IDC_MGMT_IPV4_GATEWAY}) {
        GetClassNameW(GetDlgItem(page(), id), cls, 64);
        EXPECT_STREQ(cls, WC_IPADDRESSW) << id;
        // Each of the four fields shows three digits whole, in its own font.
        int fields = 0;
        // Walks the IP address control's child edit fields, one for each octet.
        for (HWND field = GetWindow(GetDlgItem(page(), id), GW_CHILD); field != nullptr;
             field = GetWindow(field, GW_HWNDNEXT), ++fields) {
            RECT client{};
            GetClientRect(field, &client);
            // EM_GETMARGINS packs the left margin in the low word and the right margin in the high
            // word; both are added to the width of "255" in the field's font.
            const DWORD margins = static_cast<DWORD>(SendMessageW(field, EM_GETMARGINS, 0, 0));
            HDC dc = GetDC(field);
            const HGDIOBJ old =
                SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)));
            SIZE digits{};
            GetTextExtentPoint32W(dc, L"255", 3, &digits);
            SelectObject(dc, old);
            ReleaseDC(field, dc);
            EXPECT_LE(digits.cx + LOWORD(margins) + HIWORD(margins), client.right)
                << id << " field " << fields;
        }
        EXPECT_EQ(fields, 4) << id;
    }
    struct List {
        int id;
        std::vector<std::wstring> items;
    } lists[] = {{IDC_MGMT_IPV4_MODE, {L"IPv4: Disabled", L"IPv4: DHCP", L"IPv4: Manual"}},
                 {IDC_MGMT_IPV6_MODE, {L"IPv6: Disabled", L"IPv6: DHCP", L"IPv6: Manual"}},
                 {IDC_MGMT_NET_MODE, {L"Wireless", L"Wired"}}};
    for (const List& list : lists) {
        const ui::ComboBox combo(GetDlgItem(page(), list.id));
        std::vector<std::wstring> items;
        for (int i = 0; i < combo.Count(); ++i)
            items.push_back(combo.Text(i));
        EXPECT_EQ(items, list.items) << list.id;
        // No item is selected until a read fills the controls.
        EXPECT_EQ(combo.CurSel(), -1);
    }
    // 318 x 150 dialog units; the progress bar follows the page's width, the
    // rest stays where it is.
    RECT units{0, 0, 318, 150};
    // Converts the 318 x 150 dialog units to pixels using the page's font, so the client size can
    // be compared in pixels.
    MapDialogRect(page(), &units);
    RECT client{};
    GetClientRect(page(), &client);
    EXPECT_EQ(client.right, units.right);
    EXPECT_EQ(client.bottom, units.bottom);
    auto rectOf = [this](int id) {
        RECT r{};
        GetWindowRect(GetDlgItem(page(), id), &r);
        return r;
    };
    const RECT barBefore = rectOf(IDC_MGMT_PROGRESS), writeBefore = rectOf(IDC_MGMT_IPV6_ADDRESS);
    // Grows the page by 100 pixels across and 40 down, without moving it or changing its z-order.
    SetWindowPos(page(), nullptr, 0, 0, units.right + 100, units.bottom + 40,
                 SWP_NOMOVE | SWP_NOZORDER);
    const RECT barAfter = rectOf(IDC_MGMT_PROGRESS), writeAfter = rectOf(IDC_MGMT_IPV6_ADDRESS);
    // The bar takes exactly the extra 100 pixels of width; its height and the IPv6 address field's
    // width stay the same.
    EXPECT_EQ(barAfter.right - barAfter.left, barBefore.right - barBefore.left + 100);
    EXPECT_EQ(barAfter.top - barAfter.bottom, barBefore.top - barBefore.bottom);
    EXPECT_EQ(writeAfter.right - writeAfter.left, writeBefore.right - writeBefore.left);
    // The page cannot be dragged narrower than its template width.
    EXPECT_EQ(page_->minTrackSize().cx, units.right);
}

TEST_F(PrinterMgmtPageTest, PbbUpdateSwitchesATapePrinterToItsBootloaderFirst) {
    // The simulator stays away for 300 ms during its bootloader restart.
    SimProcess sim({"--model", "8", "--restart-ms", "300"});
    ASSERT_TRUE(sim.ready()) << sim.Output();
    Open(sim);
    const std::wstring path = Choose(Image(65664));
    test::Click(page(), IDC_MGMT_UPDATE);
    // Clicking asked for the file exactly once.
    EXPECT_EQ(asked_, 1);
    // Running: the button is off and the bar moves without a position.
    EXPECT_TRUE(page_->IsUpdating());
    EXPECT_FALSE(UpdateEnabled());
    EXPECT_TRUE(bar().IsMarquee());
    // The range is the image size in bytes, so the bar's position can show the bytes written.
    EXPECT_EQ(bar().Range(), (std::pair<int, int>{0, 65664}));
    // Pressing it again (a command, since the button is off) opens nothing.
    SendMessageW(page(), WM_COMMAND, MAKEWPARAM(IDC_MGMT_UPDATE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page(), IDC_MGMT_UPDATE)));
    EXPECT_EQ(asked_, 1);

    // Once blocks are acknowledged the bar shows the bytes written.
    int highest = 0;
    bool positionWithoutMarquee = false;
    // Samples the bar on every pump while the update runs, keeping the highest position seen after
    // the marquee ended.
    ASSERT_TRUE(test::PumpUntil(30000, [&] {
        if (!bar().IsMarquee() && bar().Pos() > 0) {
            positionWithoutMarquee = true;
            highest = std::max(highest, bar().Pos());
        }
        return !page_->IsUpdating();
    })) << sim.Output();
    EXPECT_TRUE(positionWithoutMarquee);
    EXPECT_LE(highest, 65664);
    // The highest position must lie between 1152 and the image size, so the bar moved past zero
    // and never past the total.
    EXPECT_GE(highest, 1152);

    EXPECT_EQ(logger_->rows(),
              (std::vector<LogRow>{
                  {LogLevel::Info, L"Starting update for '" + name() + L"' using " + path},
                  {LogLevel::Success, L"Update finished... successfully... ?"}}))
        << sim.Output();
    EXPECT_TRUE(UpdateEnabled());
    EXPECT_FALSE(bar().IsMarquee());
    EXPECT_EQ(bar().Pos(), 0);
    EXPECT_EQ(logger_->shows(), 0) << "a successful update leaves the log window alone";
    // The simulator's own lines show that the switch happened and the header went to FWBL before
    // the whole image was acknowledged.
    EXPECT_TRUE(sim.Saw("bootloader switch")) << sim.Output();
    EXPECT_TRUE(sim.Saw("firmware header (LL 0) in FWBL")) << sim.Output();
    EXPECT_TRUE(sim.Saw("firmware image of 65664 bytes acknowledged with 0")) << sim.Output();
}

TEST_F(PrinterMgmtPageTest, DropDownUpdatesWithoutTheBootloaderSwitch) {
    SimProcess sim({"--model", "8"});
    ASSERT_TRUE(sim.ready()) << sim.Output();
    Open(sim);
    const std::wstring path = Choose(Image(70000));
    // The arrow of the split button: the menu opens at the button's lower left
    // corner; a helper chooses its one item as the user would.
    RECT button{};
    GetWindowRect(GetDlgItem(page(), IDC_MGMT_UPDATE), &button);
    RECT menuRect{};
    std::wstring itemText;
    // The popup menu runs its own modal loop inside the SendMessage below, so only a second thread
    // can find and drive it. The thread polls up to 500 times, 10 ms apart, for a visible window
    // of the popup-menu class, reads the text of the first item, and then presses Down and Enter
    // to choose it.
    std::thread chooser([&] {
        HWND menu = nullptr;
        for (int i = 0; i < 500 && menu == nullptr; ++i) {
            menu = FindWindowW(L"#32768", nullptr);
            if (menu == nullptr || !IsWindowVisible(menu))
                menu = nullptr, Sleep(10);
        }
        if (menu == nullptr)
            return;
        GetWindowRect(menu, &menuRect);
        const HMENU handle = reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0));
        wchar_t text[64] = L"";
        if (handle != nullptr)
            GetMenuStringW(handle, 0, text, 64, MF_BYPOSITION);
        itemText = text;
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    });
    // Builds the split button's drop-down notification by hand, as the arrow part of the button
    // would send it.
    NMBCDROPDOWN drop{};
    drop.hdr.hwndFrom = GetDlgItem(page(), IDC_MGMT_UPDATE);
    drop.hdr.idFrom = IDC_MGMT_UPDATE;
    drop.hdr.code = BCN_DROPDOWN;
    SendMessageW(page(), WM_NOTIFY, IDC_MGMT_UPDATE, reinterpret_cast<LPARAM>(&drop));
    // Joined only after SendMessage returns, that is, after the menu has closed and its command
    // has run.
    chooser.join();
    EXPECT_EQ(itemText, L"Update w/o BL check");
    EXPECT_EQ(menuRect.left, button.left);
    EXPECT_EQ(menuRect.top, button.bottom);
    ASSERT_EQ(asked_, 1) << "the menu's item did not start the update";

    ASSERT_TRUE(PumpUntilUpdateEnds()) << sim.Output();
    EXPECT_EQ(logger_->rows(),
              (std::vector<LogRow>{
                  {LogLevel::Info, L"Starting update for '" + name() + L"' using " + path},
                  {LogLevel::Success, L"Update finished... successfully... ?"}}))
        << sim.Output();
    // Without the switch, the header goes to FWAP rather than FWBL.
    EXPECT_FALSE(sim.Saw("bootloader switch")) << sim.Output();
    EXPECT_TRUE(sim.Saw("firmware header (LL 0) in FWAP")) << sim.Output();
    EXPECT_TRUE(sim.Saw("firmware image of 70000 bytes acknowledged with 0")) << sim.Output();
    EXPECT_TRUE(UpdateEnabled());
}

TEST_F(PrinterMgmtPageTest, ImagesThatCannotStartLeaveThePageIdle) {
    SimProcess sim({"--model", "8"});
    ASSERT_TRUE(sim.ready()) << sim.Output();
    Open(sim);
    struct Case {
        std::optional<size_t> size; // none: the file is not there
        std::wstring text;
    } cases[] = {{100, L"FW binary is probably incorrect"},
                 {65535, L"FW binary is probably incorrect"},
                 {0, L"File is empty: "},
                 {std::nullopt, L"Cant read file: "}};
    // The log is cleared for each case, so exactly one row must come from that case alone.
    for (const Case& c : cases) {
        logger_->Clear();
        if (c.size) {
            Choose(Image(*c.size));
        } else {
            // Names a file that is never written, so reading it fails.
            chosen_ = test::WidePath(files_ / "missing.bin");
        }
        const int shown = logger_->shows();
        test::Click(page(), IDC_MGMT_UPDATE);
        // An error row opens the log window once.
        EXPECT_EQ(logger_->shows(), shown + 1);
        const auto rows = logger_->rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].level, LogLevel::Error);
        // rfind with position 0 is a starts-with test, because the rest of the row varies with the
        // case.
        EXPECT_EQ(rows[0].text.rfind(L"Update start failed: " + c.text, 0), 0u) << rows[0].text;
        EXPECT_TRUE(UpdateEnabled());
        EXPECT_FALSE(page_->IsUpdating());
        EXPECT_FALSE(bar().IsMarquee());
    }
    // Cancelling the file choice does nothing at all.
    logger_->Clear();
    // A cancelled choice makes no row and sends nothing to the printer.
    chosen_.reset();
    test::Click(page(), IDC_MGMT_UPDATE);
    EXPECT_TRUE(logger_->rows().empty());
    EXPECT_FALSE(sim.Saw("firmware header")) << sim.Output();
    EXPECT_FALSE(sim.Saw("bootloader switch")) << sim.Output();
}

TEST_F(PrinterMgmtPageTest, UnsupportedModelGetsAPageThatExplains) {
    // Model 0 is refused before the pipe is ever opened, so no simulator is needed here.
    Open(L"\\\\.\\pipe\\tm7xx-mgmt-nobody", 0);
    Choose(Image(65664));
    test::Click(page(), IDC_MGMT_UPDATE);
    EXPECT_EQ(logger_->rows(),
              (std::vector<LogRow>{{LogLevel::Error, L"Update start failed: Unsupported model"}}));
    EXPECT_EQ(logger_->shows(), 1);
    EXPECT_TRUE(UpdateEnabled());
    EXPECT_TRUE(ClosesWithoutABox());
}

// The taskbar button of the page's top-level window shows the update: busy
// at the start, then the bytes written, then nothing. Every call is made on
// the window thread, although the progress comes from the updater's.
TEST_F(PrinterMgmtPageTest, TaskbarShowsTheUpdateFromTheWindowThread) {
    SimProcess sim({"--model", "8"});
    ASSERT_TRUE(sim.ready()) << sim.Output();
    FakeTaskbar taskbar;
    // Passes the fake taskbar so that each call the page makes is recorded.
    Open(sim, 8, &taskbar);
    EXPECT_TRUE(taskbar.initialised());
    Choose(Image(65664));
    // Sends the drop-down item's command directly, skipping both the menu and the bootloader
    // switch.
    SendMessageW(page(), WM_COMMAND, ID_UPDATE_NO_BL_CHECK, 0);
    ASSERT_TRUE(PumpUntilUpdateEnds()) << sim.Output();
    ASSERT_EQ(logger_->rows().back().level, LogLevel::Success) << sim.Output();

    const auto calls = taskbar.calls();
    ASSERT_GE(calls.size(), 3u);
    // The first call sets the busy state and the last one clears it.
    EXPECT_FALSE(calls.front().isValue);
    EXPECT_EQ(calls.front().state, TBPF_INDETERMINATE);
    EXPECT_FALSE(calls.back().isValue);
    EXPECT_EQ(calls.back().state, TBPF_NOPROGRESS);
    ULONGLONG last = 0;
    int values = 0;
    for (const auto& call : calls) {
        // Each call must come from this thread, which runs the window, and must target the
        // top-level host rather than the page itself.
        EXPECT_EQ(call.thread, GetCurrentThreadId());
        EXPECT_EQ(call.window, host_->hwnd());
        if (call.isValue) {
            ++values;
            EXPECT_EQ(call.total, 65664u);
            EXPECT_GE(call.done, last);
            EXPECT_LE(call.done, 65664u);
            last = call.done;
        } else if (&call != &calls.front() && &call != &calls.back()) {
            EXPECT_EQ(call.state, TBPF_NORMAL);
        }
    }
    EXPECT_GE(values, 1);
    // The page gives its reference back when it goes.
    host_.reset();
    page_.reset();
    // The page gave back every reference it took, including the one handed over by the factory.
    EXPECT_EQ(taskbar.references(), 0);
}

// Closing is refused with the warning while the update runs (the printer is
// away in its bootloader restart), then allowed.
TEST_F(PrinterMgmtPageTest, ClosingDuringAnUpdateIsRefused) {
    // A 2500 ms restart keeps the update running while both close requests are made.
    SimProcess sim({"--model", "8", "--restart-ms", "2500"});
    ASSERT_TRUE(sim.ready()) << sim.Output();
    Open(sim);
    Choose(Image(65664));
    test::Click(page(), IDC_MGMT_UPDATE);
    ASSERT_TRUE(page_->IsUpdating());
    const HWND host = host_->hwnd();
    for (UINT message : {UINT(WM_COMMAND), UINT(WM_CLOSE)}) {
        test::BoxAnswerer answerer({{L"Close", IDOK}});
        // Esc in a dialog is IDCANCEL.
        SendMessageW(host, message, message == WM_COMMAND ? IDCANCEL : 0, 0);
        const auto seen = answerer.seen();
        // Each request brings up exactly one warning box, and the host window survives it.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, L"Update is in progress - can't close now.");
        EXPECT_TRUE(seen[0].warningIcon);
        EXPECT_TRUE(seen[0].ok);
        EXPECT_TRUE(IsWindow(host));
    }
    EXPECT_TRUE(page_->IsUpdating()) << "the update must outlast the two close requests";
    ASSERT_TRUE(PumpUntilUpdateEnds()) << sim.Output();
    EXPECT_EQ(logger_->rows().back(),
              (LogRow{LogLevel::Success, L"Update finished... successfully... ?"}))
        << sim.Output();
    EXPECT_TRUE(ClosesWithoutABox());
}

// The printer goes away for good while the update waits for it to come back
// in its bootloader: the update ends in its row and the page can start again.
TEST_F(PrinterMgmtPageTest, PrinterThatVanishesDuringAnUpdate) {
    // A 60000 ms restart means the printer does not come back within the page's wait.
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--model", "8", "--restart-ms", "60000"});
    ASSERT_TRUE(sim->ready()) << sim->Output();
    Open(*sim);
    Choose(Image(65664));
    test::Click(page(), IDC_MGMT_UPDATE);
    ASSERT_TRUE(page_->IsUpdating());
    // Kills the simulator only after the switch, so the update is already waiting for the printer
    // to reappear.
    ASSERT_TRUE(test::PumpUntil(10000, [&] { return sim->Saw("bootloader switch"); }))
        << sim->Output();
    sim->Kill();
    ASSERT_TRUE(PumpUntilUpdateEnds()) << sim->Output();
    const auto rows = logger_->rows();
    ASSERT_EQ(rows.size(), 2u);
    // Exactly two rows: the start row and this failure row.
    EXPECT_EQ(rows[1], (LogRow{LogLevel::Error, L"Update failed: Printer did not appear within "
                                                L"expected time interval. Aborting.... Error 0"}));
    EXPECT_EQ(logger_->shows(), 1);
    EXPECT_TRUE(UpdateEnabled());
    EXPECT_FALSE(bar().IsMarquee());
    EXPECT_EQ(bar().Pos(), 0);

    // The page is usable: a configuration request reports the absent printer,
    // and a new update can start.
    test::Click(page(), IDC_MGMT_READ);
    ASSERT_EQ(logger_->rows().size(), 3u);
    EXPECT_EQ(logger_->rows()[2].level, LogLevel::Error);
    EXPECT_EQ(logger_->rows()[2].text.rfind(L"Config fetch failed: ", 0), 0u);
    EXPECT_EQ(logger_->shows(), 2);
    // Reuses the same chosen_, so a new update starts at once and then fails because the printer
    // is still gone.
    test::Click(page(), IDC_MGMT_UPDATE);
    EXPECT_TRUE(page_->IsUpdating());
    ASSERT_TRUE(PumpUntilUpdateEnds()) << sim->Output();
    EXPECT_EQ(logger_->rows().back().text.rfind(L"Update failed: ", 0), 0u);
}

// "R" shows the printer's block in the controls; "W" sends what they show.
// Each case is first stored on the printer, then read, then the printer gets
// another block, and "W" must put the case's block back.
TEST_F(PrinterMgmtPageTest, ReadShowsTheConfigurationAndWriteSendsItBack) {
    SimProcess sim({"--model", "8"});
    ASSERT_TRUE(sim.ready()) << sim.Output();
    Open(sim);
    // Dereferences the parsed optional; each literal passed to it is a valid address.
    auto v6 = [](const char* text) { return *common::ParseIpv6(text); };
    struct Case {
        uint8_t flags;
        const wchar_t *ipv4, *ipv6, *netMode;
        bool lan;
    } cases[] = {
        {0x04, L"IPv4: Disabled", L"IPv6: Manual", L"Wireless", false},
        {0x3B, L"IPv4: DHCP", L"IPv6: DHCP", L"Wired", true},
        {0x03, L"IPv4: Manual", L"IPv6: Disabled", L"Wired", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(c.flags));
        // Only the flags byte is set before decoding; the addresses are then filled in on the
        // decoded config.
        std::array<uint8_t, 61> block{};
        block[0] = c.flags;
        common::NetworkConfig stored = common::NetworkConfig::Decode(block.data());
        stored.ipv4Address = 0xC0A8011E; // 192.168.1.30
        stored.ipv4Mask = 0xFFFF0000;
        stored.ipv4Gateway = 0xC0A80001;
        stored.ipv6Address = v6("2001:db8::20");
        stored.ipv6Mask = v6("ffff:ffff:ffff:ffff::");
        stored.ipv6Gateway = v6("fe80::1");
        // Stores the case's config on the printer directly, not through the page.
        common::WriteNetworkConfig(Endpoint(), stored);

        logger_->Clear();
        test::Click(page(), IDC_MGMT_READ);
        EXPECT_TRUE(logger_->rows().empty()) << common::ToUtf8(logger_->rows()[0].text);
        EXPECT_EQ(ComboText(IDC_MGMT_IPV4_MODE), c.ipv4);
        EXPECT_EQ(ComboText(IDC_MGMT_IPV6_MODE), c.ipv6);
        EXPECT_EQ(ComboText(IDC_MGMT_NET_MODE), c.netMode);
        EXPECT_EQ(ui::CheckBox(GetDlgItem(page(), IDC_MGMT_LAN_ENABLED)).Checked(), c.lan);
        EXPECT_EQ(ui::IpAddressControl(GetDlgItem(page(), IDC_MGMT_IPV4_ADDRESS)).Address(),
                  0xC0A8011Eu);
        EXPECT_EQ(ui::IpAddressControl(GetDlgItem(page(), IDC_MGMT_IPV4_MASK)).Address(),
                  0xFFFF0000u);
        EXPECT_EQ(ui::IpAddressControl(GetDlgItem(page(), IDC_MGMT_IPV4_GATEWAY)).Address(),
                  0xC0A80001u);
        EXPECT_EQ(test::ItemText(page(), IDC_MGMT_IPV6_ADDRESS), L"2001:db8::20");
        EXPECT_EQ(test::ItemText(page(), IDC_MGMT_IPV6_MASK), L"ffff:ffff:ffff:ffff::");
        EXPECT_EQ(test::ItemText(page(), IDC_MGMT_IPV6_GATEWAY), L"fe80::1");

        // Replaces the printer's config with a default one, so only "W" can bring back the stored
        // block.
        common::WriteNetworkConfig(Endpoint(), common::NetworkConfig{});
        test::Click(page(), IDC_MGMT_WRITE);
        EXPECT_TRUE(logger_->rows().empty());
        // The whole config must come back equal, flags and all six addresses.
        EXPECT_EQ(common::ReadNetworkConfig(Endpoint()), stored);
    }
    // The first case's flags reached the simulator through a write.
    EXPECT_TRUE(sim.Saw("network configuration written (flags 0x04)")) << sim.Output();

    // A field the user edited into something that is no address goes as zeros.
    SetDlgItemTextW(page(), IDC_MGMT_IPV6_GATEWAY, L"fe80::1::2");
    test::Click(page(), IDC_MGMT_WRITE);
    EXPECT_EQ(common::ReadNetworkConfig(Endpoint()).ipv6Gateway, (std::array<uint8_t, 16>{}));
}

// A printer that is gone before the request, and one that drops the
// connection in the middle of it (after the lock's status request): each
// request ends in its row and the controls keep what they showed.
TEST_F(PrinterMgmtPageTest, ConfigurationRequestsToAPrinterThatGoesAway) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool killFirst;
    } cases[] = {{"gone", {"--model", "8"}, true},
                 {"drops mid-request", {"--model", "8", "--drop-after", "4"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Destroys the previous case's page and host so that Open builds fresh ones. The fixture's
        // TearDown running again at the end finds null pointers and does nothing.
        TearDown();
        logger_->Clear();
        SimProcess sim(c.options);
        ASSERT_TRUE(sim.ready()) << sim.Output();
        Open(sim);
        // What the controls show before: a block the user typed in.
        SetDlgItemTextW(page(), IDC_MGMT_IPV6_ADDRESS, L"2001:db8::99");
        // Index 1 is "IPv4: DHCP", the text checked after the failed read.
        ui::ComboBox(GetDlgItem(page(), IDC_MGMT_IPV4_MODE)).SetCurSel(1);
        if (c.killFirst)
            sim.Kill();
        const int shown = logger_->shows();
        test::Click(page(), IDC_MGMT_READ);
        EXPECT_EQ(logger_->shows(), shown + 1);
        auto rows = logger_->rows();
        ASSERT_EQ(rows.size(), 1u) << sim.Output();
        EXPECT_EQ(rows[0].level, LogLevel::Error);
        EXPECT_EQ(rows[0].text.rfind(L"Config fetch failed: ", 0), 0u) << rows[0].text;
        EXPECT_GT(rows[0].text.size(), std::wstring(L"Config fetch failed: ").size());
        EXPECT_EQ(test::ItemText(page(), IDC_MGMT_IPV6_ADDRESS), L"2001:db8::99");
        EXPECT_EQ(ComboText(IDC_MGMT_IPV4_MODE), L"IPv4: DHCP");
        // The dropping simulator is only checked on read; the rest of the loop tests a write to
        // the killed one.
        if (!c.killFirst) {
            EXPECT_TRUE(sim.Saw("connection dropped")) << sim.Output();
            continue;
        }
        // The write to the killed simulator fails too, adds its own row and opens the log window
        // once more.
        test::Click(page(), IDC_MGMT_WRITE);
        EXPECT_EQ(logger_->shows(), shown + 2);
        rows = logger_->rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].level, LogLevel::Error);
        EXPECT_EQ(rows[1].text.rfind(L"Config change failed: ", 0), 0u) << rows[1].text;
    }
}

} // namespace
