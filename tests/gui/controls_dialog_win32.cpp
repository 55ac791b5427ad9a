/*
 * Fills the test dialog's controls when it opens, answers two kinds of notification, and counts
 * the messages that the wait notification posts. OnInitDialog drives every control through the ui
 * helpers, using two tables: a resize map and the printer rows. It registers the wait notification
 * last, once the window exists. OnNotify builds the list's info tips and handles the split
 * button's drop-down. HandleMessage counts each posted signal and rearms the notification.
 * OnDestroy unregisters the notification and then destroys the tooltip window.
 */
#include "tests/gui/controls_dialog.h"

#include <commctrl.h>

#include <string>

#include "res/resource.h"

namespace orva::test {

namespace {

// With these entries the list stretches in both directions. The right-hand controls move
// horizontally, and the group box, its caption check box and its contents move vertically.
const ui::ResizeEntry kResizeMap[] = {
    {IDC_T_LIST, ui::SizeX | ui::SizeY},
    {IDC_T_SPLIT, ui::MoveX},
    {IDC_T_PROGRESS, ui::MoveX},
    {IDC_T_IP, ui::MoveX},
    {IDC_T_COMBO, ui::MoveX},
    {IDC_T_NUMBER, ui::MoveX},
    {IDC_T_CHECK, ui::MoveX},
    {IDC_T_GROUP, ui::MoveY},
    {IDC_T_GROUP_CHECK, ui::MoveY},
    {IDC_T_INSIDE, ui::MoveY},
};

// One list row. The icon is a resource id that goes into both image lists, and the tag becomes the
// item's LPARAM, which FindItemByTag searches.
struct Printer {
    const wchar_t* name;
    const wchar_t* model;
    const wchar_t* state;
    int icon;
    LPARAM tag;
};

// Order matters: the rows keep this order, so tag 105 ("Warehouse") is item 1, and the tests rely
// on that.
const Printer kPrinters[] = {
    {L"Front desk", L"Model 1", L"Ready", IDI_TILE_MODEL1, 101},
    {L"Warehouse", L"Model 5", L"Offline", IDI_TILE_MODEL5, 105},
    {L"Returns", L"Model 8", L"Ready", IDI_TILE_MODEL8, 108},
};

} // namespace

ControlsDialog::ControlsDialog(HANDLE signal) : DialogImpl(IDD_CONTROLS_TEST), signal_(signal) {}

bool ControlsDialog::OnInitDialog(HWND) {
    // The group box's caption is a check box: the dialog paints under it.
    InitResizing(kResizeMap, ui::ClipChildren::Leave);

    // Each icon is added to both lists in the same order, so the index returned by the large list
    // also holds for the small list, whose return value is ignored.
    large_.Create(48, 48, 4, 4);
    small_.Create(16, 16, 4, 4);
    const ui::ListView view = list();
    view.SetExtendedStyle(LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    view.SetNormalImageList(large_.handle());
    view.SetSmallImageList(small_.handle());
    view.InsertColumn(0, L"Name", 100);
    view.InsertColumn(1, L"Model", 80);
    view.InsertColumn(2, L"State", 80);
    for (const Printer& printer : kPrinters) {
        const int image = large_.AddIcon(printer.icon);
        small_.AddIcon(printer.icon);
        // Appending at ItemCount keeps the item indices equal to the table positions.
        const int item = view.InsertItem(view.ItemCount(), printer.name, image, printer.tag);
        view.SetItemText(item, 1, printer.model);
        view.SetItemText(item, 2, printer.state);
        // Each tile shows subitems 1 and 2 (model and state) under the name.
        static const UINT columns[] = {1, 2};
        view.SetTileColumns(item, columns);
    }
    // Under Wine the tile view and tile messages are refused, so the test re-sends them through a
    // fake.
    view.SetView(LV_VIEW_TILE);
    view.SetTileViewInfo(SIZE{190, 56}, 2);
    view.SetCut(view.FindItemByTag(105), true); // offline

    const ui::ProgressBar progress(Item(IDC_T_PROGRESS));
    progress.SetRange(0, 200);
    progress.SetPos(120);
    ui::IpAddressControl(Item(IDC_T_IP)).SetAddress(MAKEIPADDRESS(192, 168, 1, 20));
    const ui::ComboBox combo(Item(IDC_T_COMBO));
    combo.AddString(L"150 dpi", 150);
    combo.AddString(L"300 dpi", 300);
    combo.AddString(L"600 dpi", 600);
    combo.SelectByTag(300);
    const ui::NumberEdit number(Item(IDC_T_NUMBER));
    number.SetLimitText(5);
    number.SetNumber(9100);
    ui::CheckBox(Item(IDC_T_CHECK)).SetChecked(true);
    // Starts with the box's contents disabled. The caption check box is passed so that it stays
    // enabled.
    ui::GroupBox(Item(IDC_T_GROUP)).EnableContents(false, Item(IDC_T_GROUP_CHECK));

    // The tooltip is owned by the dialog, and OnDestroy destroys it explicitly.
    toolTip_ = ui::ToolTip::Create(hwnd());
    toolTip_.AddTool(Item(IDC_T_CHECK), L"Keeps the operational log between sessions");

    // The window exists: now a system thread may post to it.
    notification_.Register(hwnd(), signal_, kSignalledMessage);
    return true;
}

bool ControlsDialog::OnCommand(int id, int code, HWND) {
    // Reads the check box's new state after the click and enables or disables the box's contents
    // to match.
    if (id == IDC_T_GROUP_CHECK && code == BN_CLICKED) {
        const bool on = ui::CheckBox(Item(IDC_T_GROUP_CHECK)).Checked();
        ui::GroupBox(Item(IDC_T_GROUP)).EnableContents(on, Item(IDC_T_GROUP_CHECK));
        return true;
    }
    return false;
}

bool ControlsDialog::OnNotify(int, NMHDR& header, LRESULT& result) {
    // Answers only the list's own requests. For item 1 the tip reads "Warehouse (Model 5):
    // Offline", and AnswerInfoTip fits it into the request's buffer.
    if (header.hwndFrom == list().hwnd() && header.code == LVN_GETINFOTIPW) {
        auto& request = reinterpret_cast<NMLVGETINFOTIPW&>(header);
        const ui::ListView view = list();
        const std::wstring tip = view.ItemText(request.iItem, 0) + L" (" +
                                 view.ItemText(request.iItem, 1) + L"): " +
                                 view.ItemText(request.iItem, 2);
        ui::AnswerInfoTip(request, tip);
        result = 0;
        return true;
    }
    // IsDropDown looks at the header's sender as well as its code, so a BCN_DROPDOWN from another
    // control does not count.
    const ui::SplitButton split(Item(IDC_T_SPLIT));
    if (split.IsDropDown(header)) {
        // Counted before the menu check, so a test that suppresses the menu still sees the
        // drop-down.
        ++dropDowns_;
        if (showMenu_) {
            // The menu is loaded for each drop-down and destroyed once ShowMenu returns.
            HMENU menu = LoadMenuW(ui::ResourceInstance(), MAKEINTRESOURCEW(IDR_T_SPLIT_MENU));
            split.ShowMenu(menu, hwnd());
            DestroyMenu(menu);
        }
        result = 0;
        return true;
    }
    return false;
}

bool ControlsDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    // Each posted signal is counted once, and Rearm is called before the next one; the test
    // expects three successive signals to be heard one by one.
    if (message == kSignalledMessage) {
        ++signals_;
        notification_.Rearm();
        result = 0;
        return true;
    }
    return DialogImpl::HandleMessage(message, wParam, lParam, result);
}

void ControlsDialog::OnDestroy() {
    // Before the window goes: nothing posts to it after this.
    notification_.Unregister();
    DestroyWindow(toolTip_.hwnd());
}

} // namespace orva::test
