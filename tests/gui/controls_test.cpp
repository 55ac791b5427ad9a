// The control helpers and the framework's rules, on a dialog that uses them as
// the pages will (tests/gui/controls_dialog.h), under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_module.h"
#include "tests/gui/controls_dialog.h"
#include "tests/support/test_support.h"
#include "ui/subclass.h"

using namespace orva;

namespace {

class ControlsTest : public ::testing::Test {
protected:
    // The dialog gets the event before Create, because OnInitDialog registers the wait
    // notification on it. A failed Create stops the test here.
    void SetUp() override {
        module_ = std::make_unique<TmAppModule>(GetModuleHandleW(nullptr));
        // An auto-reset event that starts unsignalled: each SetEvent releases one wait.
        signal_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        dialog_ = std::make_unique<test::ControlsDialog>(signal_);
        ASSERT_NE(dialog_->Create(nullptr), nullptr);
    }
    void TearDown() override {
        // Torn down in reverse order: the dialog that was given the event goes before the event
        // handle is closed.
        dialog_.reset();
        CloseHandle(signal_);
    }

    HWND Item(int id) const { return dialog_->Item(id); }

    // Runs this thread's messages until done says so; false after 10 s.
    template <typename Done>
    static bool PumpUntil(Done done) {
        // The deadline is 10000 ms after the start.
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (!done()) {
            if (GetTickCount64() > deadline)
                return false;
            // Sleeps at most 50 ms or until input arrives, then drains the queue. done and the
            // deadline are therefore checked about every 50 ms. Posted kSignalledMessage messages
            // reach the dialog through DispatchMessageW here.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        return true;
    }

    std::unique_ptr<TmAppModule> module_;
    HANDLE signal_ = nullptr;
    std::unique_ptr<test::ControlsDialog> dialog_;
};

// Wine's list view has no tile view (it refuses LV_VIEW_TILE and ignores the
// tile messages). Where it lacks them, this stands in for the control's side
// of those messages, checking what the helpers send as Windows would.
class TileViewFake : public ui::Subclass {
public:
    // Starts in the details view, and lines is -1 until a valid LVM_SETTILEVIEWINFO arrives.
    DWORD view = LV_VIEW_DETAILS;
    SIZE tile{};
    int lines = -1;
    std::map<int, std::vector<UINT>> columns;

protected:
    // Only the five tile-view messages are answered here; everything else goes to the real
    // control.
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case LVM_SETVIEW:
            view = static_cast<DWORD>(wParam);
            return 1;
        case LVM_GETVIEW:
            return view;
        case LVM_SETTILEVIEWINFO: {
            const auto& info = *reinterpret_cast<const LVTILEVIEWINFO*>(lParam);
            // Refuses the request unless the size is right, both mask bits are set and the flag is
            // exactly LVTVIF_FIXEDSIZE, so a helper that sends less fails.
            if (info.cbSize != sizeof info || !(info.dwMask & LVTVIM_TILESIZE) ||
                !(info.dwMask & LVTVIM_COLUMNS) || info.dwFlags != LVTVIF_FIXEDSIZE)
                return FALSE;
            tile = info.sizeTile;
            lines = info.cLines;
            return TRUE;
        }
        case LVM_SETTILEINFO: {
            const auto& info = *reinterpret_cast<const LVTILEINFO*>(lParam);
            // The item must exist in the real control: with three items, index 3 is refused.
            if (info.cbSize != sizeof info || info.iItem < 0 ||
                info.iItem >= CallControl(LVM_GETITEMCOUNT, 0, 0))
                return FALSE;
            // Keeps a copy of the caller's columns, keyed by item.
            columns[info.iItem].assign(info.puColumns, info.puColumns + info.cColumns);
            return TRUE;
        }
        case LVM_GETTILEINFO: {
            auto& info = *reinterpret_cast<LVTILEINFO*>(lParam);
            const auto found = columns.find(info.iItem);
            if (info.cbSize != sizeof info || found == columns.end())
                return FALSE;
            const std::vector<UINT>& kept = found->second;
            // Copies no more than the caller has room for: asking with room for 8 when 2 are kept
            // yields 2.
            info.cColumns = std::min<UINT>(info.cColumns, static_cast<UINT>(kept.size()));
            std::copy_n(kept.begin(), info.cColumns, info.puColumns);
            return TRUE;
        }
        default:
            return CallControl(message, wParam, lParam);
        }
    }
};

TEST_F(ControlsTest, ListViewTilesTagsStatesHitTestAndInfoTips) {
    const ui::ListView view = dialog_->list();
    ASSERT_EQ(view.ItemCount(), 3);
    EXPECT_NE(view.ImageList(LVSIL_NORMAL), nullptr);
    // The dialog gave the control separate large and small lists.
    EXPECT_NE(view.ImageList(LVSIL_SMALL), view.ImageList(LVSIL_NORMAL));

    TileViewFake fake;
    // On Windows, OnInitDialog already set the tile view. Under Wine the control refused it, so
    // the fake is attached and the helpers' messages are checked against it.
    if (view.View() != static_cast<DWORD>(LV_VIEW_TILE)) {
        ASSERT_TRUE(test::RunningUnderWine()) << "Windows has the tile view";
        ASSERT_TRUE(fake.Attach(view.hwnd()));
        ASSERT_TRUE(view.SetView(LV_VIEW_TILE));
        ASSERT_TRUE(view.SetTileViewInfo(SIZE{190, 56}, 2));
        EXPECT_EQ(fake.tile.cx, 190);
        EXPECT_EQ(fake.lines, 2);
        static const UINT kColumns[] = {1, 2};
        for (int item = 0; item < 3; ++item)
            ASSERT_TRUE(view.SetTileColumns(item, kColumns));
        EXPECT_FALSE(view.SetTileColumns(3, kColumns)) << "no such item";
    }
    EXPECT_EQ(view.View(), static_cast<DWORD>(LV_VIEW_TILE));
    EXPECT_EQ(view.TileColumns(0), (std::vector<UINT>{1, 2}));
    // After Detach, View and the hit tests below go to the control itself.
    fake.Detach();
    // The rest in the view the control has.

    // Tags find their items wherever they are; an unknown tag finds none.
    const int warehouse = view.FindItemByTag(105);
    ASSERT_EQ(warehouse, 1);
    EXPECT_EQ(view.ItemText(warehouse, 0), L"Warehouse");
    EXPECT_EQ(view.ItemTag(warehouse), 105);
    EXPECT_EQ(view.FindItemByTag(999), -1);
    // Gives item 2 a new tag, which the deletion check at the end uses.
    ASSERT_TRUE(view.SetItemTag(2, 777));
    EXPECT_EQ(view.FindItemByTag(777), 2);

    // The offline printer is cut; cutting one leaves the others' states alone.
    EXPECT_TRUE(view.IsCut(warehouse));
    EXPECT_FALSE(view.IsCut(0));
    // Item 0 is selected first, so the checks below can show that SetCut leaves the selected bit
    // alone.
    ASSERT_TRUE(view.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_TRUE(view.SetCut(0, true));
    EXPECT_EQ(view.ItemState(0, LVIS_SELECTED | LVIS_CUT), UINT{LVIS_SELECTED | LVIS_CUT});
    EXPECT_TRUE(view.SetCut(0, false));
    EXPECT_EQ(view.ItemState(0, LVIS_SELECTED | LVIS_CUT), UINT{LVIS_SELECTED});
    EXPECT_EQ(view.SelectedItem(), 0);

    // A point on an item's icon hits that item; a point in the empty corner
    // hits none.
    for (int item = 0; item < view.ItemCount(); ++item) {
        // The centre of each item's icon rectangle must hit that item.
        const RECT icon = view.ItemRect(item, LVIR_ICON);
        ASSERT_LT(icon.left, icon.right) << item;
        const ui::ListView::Hit hit =
            view.HitTest({(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2});
        EXPECT_EQ(hit.item, item);
        EXPECT_TRUE(hit.flags & LVHT_ONITEM) << hit.flags;
    }
    RECT client{};
    GetClientRect(view.hwnd(), &client);
    // A point 2 pixels inside the client area's bottom-right corner.
    EXPECT_EQ(view.HitTest({client.right - 2, client.bottom - 2}).item, -1);

    // The info tip the dialog answers, whole, and cut to a small buffer.
    struct TipCase {
        int room;
        std::wstring expected;
    };
    // With room 10, "Warehouse" (9 characters plus the terminator) is all that fits. The '#' fill
    // would show if the terminator were missing.
    const TipCase tips[] = {{256, L"Warehouse (Model 5): Offline"}, {10, L"Warehouse"}};
    for (const TipCase& c : tips) {
        std::vector<wchar_t> buffer(static_cast<size_t>(c.room), L'#');
        NMLVGETINFOTIPW request{};
        request.hdr.hwndFrom = view.hwnd();
        request.hdr.idFrom = IDC_T_LIST;
        request.hdr.code = LVN_GETINFOTIPW;
        request.pszText = buffer.data();
        request.cchTextMax = c.room;
        request.iItem = warehouse;
        // Sent to the dialog as the list would send it, so OnNotify's matching on hwndFrom and
        // code is exercised.
        SendMessageW(dialog_->hwnd(), WM_NOTIFY, IDC_T_LIST, reinterpret_cast<LPARAM>(&request));
        EXPECT_EQ(std::wstring(buffer.data()), c.expected);
    }

    ASSERT_TRUE(view.DeleteItem(warehouse));
    EXPECT_EQ(view.FindItemByTag(105), -1);
    // Deleting item 1 moves the item tagged 777 from index 2 to index 1.
    EXPECT_EQ(view.FindItemByTag(777), 1) << "the later item moved up";
}

TEST_F(ControlsTest, ToolTipSplitButtonAndPopupPlace) {
    const ui::ToolTip& tip = dialog_->toolTip();
    ASSERT_NE(tip.hwnd(), nullptr);
    EXPECT_EQ(tip.ToolCount(), 1);
    EXPECT_EQ(tip.ToolText(Item(IDC_T_CHECK)), L"Keeps the operational log between sessions");
    tip.SetToolText(Item(IDC_T_CHECK), L"Another text");
    EXPECT_EQ(tip.ToolText(Item(IDC_T_CHECK)), L"Another text");

    // The button's BCN_DROPDOWN reaches the dialog's handler; another
    // control's notification with the same code is not the split button's.
    dialog_->SetShowMenu(false);
    NMBCDROPDOWN drop{};
    drop.hdr.hwndFrom = Item(IDC_T_SPLIT);
    drop.hdr.idFrom = IDC_T_SPLIT;
    drop.hdr.code = BCN_DROPDOWN;
    SendMessageW(dialog_->hwnd(), WM_NOTIFY, IDC_T_SPLIT, reinterpret_cast<LPARAM>(&drop));
    EXPECT_EQ(dialog_->dropDowns(), 1);
    // The same BCN_DROPDOWN from the check box: the count must stay at 1.
    drop.hdr.hwndFrom = Item(IDC_T_CHECK);
    SendMessageW(dialog_->hwnd(), WM_NOTIFY, IDC_T_CHECK, reinterpret_cast<LPARAM>(&drop));
    EXPECT_EQ(dialog_->dropDowns(), 1);

    // The menu opens at the button's lower left corner, inside the work area.
    const RECT work{0, 0, 1000, 700};
    const SIZE menu{120, 80};
    struct PlaceCase {
        const char* name;
        RECT button;
        POINT at;
        UINT flags;
    };
    const UINT below = TPM_LEFTALIGN | TPM_TOPALIGN;
    const UINT above = TPM_LEFTALIGN | TPM_BOTTOMALIGN;
    const PlaceCase cases[] = {
        {"room below", {100, 100, 180, 124}, {100, 124}, below},
        {"no room below: above the button", {100, 640, 180, 664}, {100, 640}, above},
        {"at the right edge: moved left", {950, 100, 1000, 124}, {880, 124}, below},
        {"left of the work area: moved right", {-40, 100, 20, 124}, {0, 124}, below},
        {"no room either way: kept inside", {100, 10, 180, 660}, {100, 620}, below},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ui::PopupPlace place = ui::PopupPlaceFor(c.button, menu, work);
        EXPECT_EQ(place.at.x, c.at.x);
        EXPECT_EQ(place.at.y, c.at.y);
        EXPECT_EQ(place.flags, c.flags);
    }
}

TEST_F(ControlsTest, ProgressIpAddressComboNumberAndCheckBox) {
    const ui::ProgressBar progress(Item(IDC_T_PROGRESS));
    EXPECT_EQ(progress.Range(), (std::pair<int, int>{0, 200}));
    EXPECT_EQ(progress.Pos(), 120);
    // 70000 and 65537 do not fit in 16 bits, so range and position must be kept at full width.
    progress.SetRange(0, 70000); // beyond 16 bits
    progress.SetPos(65537);
    EXPECT_EQ(progress.Pos(), 65537);
    progress.SetMarquee(true);
    EXPECT_TRUE(progress.IsMarquee());
    progress.SetMarquee(false);
    EXPECT_FALSE(progress.IsMarquee());

    const ui::IpAddressControl ip(Item(IDC_T_IP));
    EXPECT_EQ(ip.Address(), std::optional<DWORD>(MAKEIPADDRESS(192, 168, 1, 20)));
    ip.SetAddress(MAKEIPADDRESS(10, 0, 0, 255));
    EXPECT_EQ(ip.Address(), std::optional<DWORD>(MAKEIPADDRESS(10, 0, 0, 255)));
    ip.Clear();
    EXPECT_TRUE(ip.IsBlank());
    // A cleared control gives no address rather than zero.
    EXPECT_EQ(ip.Address(), std::nullopt);

    const ui::ComboBox combo(Item(IDC_T_COMBO));
    EXPECT_EQ(combo.Count(), 3);
    // Item 1 was selected by tag 300 in OnInitDialog.
    EXPECT_EQ(combo.CurSel(), 1);
    EXPECT_EQ(combo.Text(combo.CurSel()), L"300 dpi");
    // "600 DPI" finds "600 dpi", so FindExact ignores case.
    EXPECT_EQ(combo.Tag(combo.FindExact(L"600 DPI")), 600);
    EXPECT_FALSE(combo.SelectByTag(1200));
    EXPECT_EQ(combo.CurSel(), 1) << "a missing tag leaves the selection";
    combo.Clear();
    EXPECT_EQ(combo.Count(), 0);
    // Text on an empty combo box gives an empty string rather than failing.
    EXPECT_EQ(combo.Text(0), L"");

    const ui::NumberEdit number(Item(IDC_T_NUMBER));
    EXPECT_EQ(number.Number(1, 65535), std::optional<long long>(9100));
    struct NumberCase {
        const wchar_t* text;
        long long low, high;
        std::optional<long long> expected;
    };
    // Surrounding spaces are accepted, but empty text, trailing letters and a lone minus are not.
    // Values outside [low, high] and text beyond long long fail, while LLONG_MAX itself is
    // accepted.
    const NumberCase numbers[] = {
        {L" 42 ", 0, 100, 42},
        {L"", 0, 100, std::nullopt},
        {L"12a", 0, 100, std::nullopt},
        {L"-", -10, 10, std::nullopt},
        {L"-5", -10, 10, -5},
        {L"300", 0, 255, std::nullopt},
        {L"99999999999999999999999", 0, LLONG_MAX, std::nullopt},
        {L"9223372036854775807", 0, LLONG_MAX, LLONG_MAX},
    };
    for (const NumberCase& c : numbers) {
        // WM_SETTEXT is not bound by the 5-character limit, so longer texts reach Number.
        SetWindowTextW(number.hwnd(), c.text); // as a paste would
        EXPECT_EQ(number.Number(c.low, c.high), c.expected) << "'" << c.text << "'";
    }

    const ui::CheckBox check(Item(IDC_T_CHECK));
    EXPECT_TRUE(check.Checked());
    // BM_CLICK toggles the check box from checked to unchecked.
    SendMessageW(check.hwnd(), BM_CLICK, 0, 0);
    EXPECT_FALSE(check.Checked());
    EXPECT_EQ(check.State(), UINT{BST_UNCHECKED});
}

// The group box's check box enables what is inside the box, and the dialog,
// which chose to, still paints under its children.
TEST_F(ControlsTest, GroupBoxCheckBoxEnablesItsContentsAndTheDialogPaintsUnderThem) {
    // InitResizing was told to leave WS_CLIPCHILDREN off.
    EXPECT_FALSE(GetWindowLongPtrW(dialog_->hwnd(), GWL_STYLE) & WS_CLIPCHILDREN);
    // The box's own caption is empty; the check box over it acts as the caption.
    EXPECT_EQ(ui::GroupBox(Item(IDC_T_GROUP)).Text(), L"");
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_T_INSIDE)));
    // BM_CLICK sends BN_CLICKED to the dialog, and OnCommand enables the contents.
    SendMessageW(Item(IDC_T_GROUP_CHECK), BM_CLICK, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_T_INSIDE)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_T_GROUP_CHECK)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_T_NUMBER))) << "outside the box";
    SendMessageW(Item(IDC_T_GROUP_CHECK), BM_CLICK, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_T_INSIDE)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_T_GROUP_CHECK))) << "the caption's box stays usable";
}

// A system wait thread posts to the window only while it exists: not before
// (refused), each signal once while it does, nothing after it is gone.
TEST_F(ControlsTest, WaitNotificationPostsOnlyWhileTheWindowExists) {
    // A notification with no window must refuse to register.
    ui::WaitNotification early;
    EXPECT_FALSE(early.Register(nullptr, signal_, test::kSignalledMessage))
        << "no window yet: nothing may be registered";
    EXPECT_FALSE(early.registered());

    ASSERT_TRUE(dialog_->notification().registered());
    // Each SetEvent must produce exactly one counted message before the next one is sent.
    for (int expected = 1; expected <= 3; ++expected) {
        SetEvent(signal_);
        EXPECT_TRUE(PumpUntil([&] { return dialog_->signals() == expected; }))
            << "signal " << expected << " not heard";
    }

    // OnDestroy unregisters the notification while the window is going away.
    DestroyWindow(dialog_->hwnd());
    EXPECT_FALSE(dialog_->notification().registered()) << "unregistered on the way out";
    // Nobody waits on the event any more: a signal stays set.
    SetEvent(signal_);
    // The pause gives a wait that was still registered time to consume the signal.
    // WaitForSingleObject then sees the event still set.
    Sleep(200);
    EXPECT_EQ(WaitForSingleObject(signal_, 0), WAIT_OBJECT_0);
    EXPECT_EQ(dialog_->signals(), 3);
}

} // namespace
