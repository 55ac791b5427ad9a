/*
 * The Settings page loads its DriverSettings record once, when it is constructed, into loaded_ and
 * copies it into edited_. OnInitDialog fills the controls from edited_, and unset fields show
 * their defaults. ReadControls copies the controls back into edited_ when the page loses
 * activation and again before a save. SaveSettings merges edited_ into loaded_, stores the record
 * only when the merge reports changes, and then offers a spooler restart. The page owns the heavy
 * font on the "Enable Debug" box: it is rebuilt on a DPI change and deleted in OnDestroy.
 */
#include "app/settings_page.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "common/text.h"
#include "res/resource.h"
#include "ui/controls.h"

namespace orva {

namespace {

using common::DriverSettings;

// A combo item's index is its index in these tables. The loops in OnInitDialog and ReadControls
// use 4 as the length, so each table must keep exactly four entries.
constexpr uint32_t kResolutions[] = {150, 200, 300, 600};
constexpr uint32_t kRotations[] = {0, 90, 180, 270};

struct BitBox {
    int id;
    uint32_t bit;
};
// Each box stands for one bit of TraceDetail. Bit 0x01 has no entry here because ReadControls
// always sets it, and the Basic box is always shown checked.
constexpr BitBox kTraceBoxes[] = {{IDC_SET_TRACE_PARSER, 0x02},
                                  {IDC_SET_TRACE_RAW, 0x04},
                                  {IDC_SET_DUMP_JOB, 0x08},
                                  {IDC_SET_DUMP_OPL, 0x10},
                                  {IDC_SET_DUMP_ZPL, 0x20}};
constexpr BitBox kTestBoxes[] = {{IDC_SET_TEST_NO_IO, 0x01},
                                 {IDC_SET_TEST_BYPASS, 0x02},
                                 {IDC_SET_TEST_NO_LOCK, 0x04},
                                 {IDC_SET_TEST_IGNORE_MEDIA, 0x08}};

// An unset optional resolves through common::ValueOrDefault, so a field missing from the store
// still shows a value in its control.
template <class T> T Value(const DriverSettings& s, std::optional<T> DriverSettings::*field) {
    return common::ValueOrDefault(s, field);
}

void SetNumber(HWND dialog, int id, long long value) {
    ui::NumberEdit(GetDlgItem(dialog, id)).SetNumber(value);
}

void SetCheck(HWND dialog, int id, bool checked) {
    ui::CheckBox(GetDlgItem(dialog, id)).SetChecked(checked);
}

bool Checked(HWND dialog, int id) {
    return ui::CheckBox(GetDlgItem(dialog, id)).Checked();
}

// The edit's number within the field's 32 bits; nothing for text that is not one.
std::optional<long long> Number(HWND dialog, int id, long long low, long long high) {
    return ui::NumberEdit(GetDlgItem(dialog, id)).Number(low, high);
}

} // namespace

// The record is loaded and saved through common::Load and common::Save. Only the spooler restart
// comes from the caller.
CSettingsPage::CSettingsPage(std::function<void()> restartSpooler)
    : CSettingsPage(Store{[](DriverSettings& s) { common::Load(s); },
                          [](const DriverSettings& s) { return common::Save(s); },
                          std::move(restartSpooler)}) {}

// The record is loaded here, before the dialog exists. edited_ starts as a copy, so a field that a
// control never writes keeps its loaded state.
CSettingsPage::CSettingsPage(Store store)
    : PageDialog(IDD_SETTINGS_PAGE), store_(std::move(store)) {
    store_.load(loaded_);
    edited_ = loaded_;
}

bool CSettingsPage::OnInitDialog(HWND) {
    // Nothing moves; the dialog's size is the minimum. The debug group's caption
    // line carries the "Enable Debug" check box, so the page paints under its
    // group boxes (white, as pages are) rather than clipping its children.
    InitResizing({}, ui::ClipChildren::Leave);
    const HWND dialog = hwnd();
    SetNumber(dialog, IDC_SET_READ_TIMEOUT, Value(edited_, &DriverSettings::PortReadTimeout));
    SetNumber(dialog, IDC_SET_WRITE_TIMEOUT, Value(edited_, &DriverSettings::PortWriteTimeout));
    // Unsigned, as the driver reads them: a negative chunk count shows its 32 bits.
    SetNumber(dialog, IDC_SET_CHUNK_LINES,
              static_cast<uint32_t>(Value(edited_, &DriverSettings::PdChunkLines)));
    SetNumber(dialog, IDC_SET_MIN_BATTERY, Value(edited_, &DriverSettings::MinBatteryLevel));
    SetCheck(dialog, IDC_SET_PRINT_EMPTY, Value(edited_, &DriverSettings::PrintEmptyLabel));
    SetCheck(dialog, IDC_SET_UNLOCK_ON_ERROR, Value(edited_, &DriverSettings::UnlockOnError));
    SetCheck(dialog, IDC_SET_TRIM_TAPE, Value(edited_, &DriverSettings::TrimTapeLabel));

    MakeHeavyFont();

    // An unset TestMode counts as 0, which leaves every test box unchecked.
    const uint32_t testMode = edited_.TestMode.value_or(0);
    for (const BitBox& box : kTestBoxes)
        SetCheck(dialog, box.id, (testMode & box.bit) != 0);
    const uint32_t trace = edited_.TraceDetail.value_or(0);
    for (const BitBox& box : kTraceBoxes)
        SetCheck(dialog, box.id, (trace & box.bit) != 0);
    SetCheck(dialog, IDC_SET_TRACE_BASIC, true);
    // ApplyEnableDebug then rewrites DebugLevel as 0 or 2. A stored 5 therefore shows checked and
    // becomes 2 in edited_, and a stored 1 becomes 0.
    SetCheck(dialog, IDC_SET_ENABLE_DEBUG, edited_.DebugLevel && *edited_.DebugLevel >= 2);
    ApplyEnableDebug();

    offsetX_.Attach(Item(IDC_SET_OFFSET_X));
    offsetY_.Attach(Item(IDC_SET_OFFSET_Y));

    const ui::ComboBox resolution(Item(IDC_SET_RESOLUTION));
    const ui::ComboBox rotation(Item(IDC_SET_ROTATION));
    for (uint32_t r : kResolutions)
        resolution.AddString(std::to_wstring(r).c_str());
    for (uint32_t r : kRotations)
        rotation.AddString(std::to_wstring(r).c_str());
    // A stored resolution that is not in the table matches no item, so nothing is selected. For
    // example, with 250 stored, ReadControls sees no selection and keeps 250.
    const uint32_t dpi = edited_.Resolution.value_or(200);
    for (int i = 0; i < 4; ++i)
        if (kResolutions[i] == dpi)
            resolution.SetCurSel(i);
    // The rotation is rounded to the nearest quarter turn and wrapped into the list. For 100:
    // (100+45)/90 = 1, 1*90 = 90, 90%360 = 90, 90/90 = 1, which selects "90". For 320: 365/90 = 4,
    // 4*90 = 360, 360%360 = 0, which selects "0".
    rotation.SetCurSel(static_cast<int>((edited_.Rotation.value_or(0) + 45) / 90 * 90 % 360 / 90));

    SetCheck(dialog, IDC_SET_ANTIALIAS, Value(edited_, &DriverSettings::AntiAlias));
    SetNumber(dialog, IDC_SET_OFFSET_X, Value(edited_, &DriverSettings::OffsetX));
    SetNumber(dialog, IDC_SET_OFFSET_Y, Value(edited_, &DriverSettings::OffsetY));
    SetNumber(dialog, IDC_SET_MEDIA_WIDTH, Value(edited_, &DriverSettings::MediaWidth));
    SetNumber(dialog, IDC_SET_MEDIA_LENGTH, Value(edited_, &DriverSettings::MediaLength));
    // Fitting comes last, so the labels are measured with their final text and with the heavy font
    // already on "Enable Debug".
    labels_.Fit(dialog);
    return false;
}

// The new font is attached before the old one is deleted, so the box never refers to a deleted
// font. If the page's font cannot be read, the current font stays.
void CSettingsPage::MakeHeavyFont() {
    LOGFONTW font{};
    if (GetObjectW(DialogFont(), sizeof(font), &font) == 0)
        return;
    font.lfWeight = FW_HEAVY;
    HFONT made = CreateFontIndirectW(&font);
    SendMessageW(Item(IDC_SET_ENABLE_DEBUG), WM_SETFONT, reinterpret_cast<WPARAM>(made), FALSE);
    if (heavyFont_ != nullptr)
        DeleteObject(heavyFont_);
    heavyFont_ = made;
}

void CSettingsPage::OnDpiChanged(int) {
    MakeHeavyFont();
    labels_.Refit(hwnd());
}

// heavyFont_ is reset to null so that a later call cannot delete the same font twice.
void CSettingsPage::OnDestroy() {
    offsetX_.Detach();
    offsetY_.Detach();
    if (heavyFont_ != nullptr)
        DeleteObject(heavyFont_);
    heavyFont_ = nullptr;
}

// This runs at init and on each click of the box. It updates edited_.DebugLevel at once, not only
// at save.
void CSettingsPage::ApplyEnableDebug() {
    const bool on = Checked(hwnd(), IDC_SET_ENABLE_DEBUG);
    edited_.DebugLevel = on ? 2u : 0u;
    // The boxes keep their marks while disabled, and still count when saved.
    for (const BitBox& box : kTestBoxes)
        EnableWindow(Item(box.id), on);
    for (const BitBox& box : kTraceBoxes)
        EnableWindow(Item(box.id), on);
}

void CSettingsPage::ReadControls() {
    const HWND dialog = hwnd();
    // When the edit holds no number, the field keeps its previous value instead of being cleared.
    auto readUnsigned = [&](int id, std::optional<uint32_t>& field) {
        if (const auto v = Number(dialog, id, 0, UINT32_MAX))
            field = static_cast<uint32_t>(*v);
    };
    readUnsigned(IDC_SET_READ_TIMEOUT, edited_.PortReadTimeout);
    readUnsigned(IDC_SET_WRITE_TIMEOUT, edited_.PortWriteTimeout);
    // The chunk count is read as unsigned and stored as its signed bit pattern. For example,
    // 4294967295 is stored as -1, the reverse of the display in OnInitDialog.
    if (const auto v = Number(dialog, IDC_SET_CHUNK_LINES, 0, UINT32_MAX))
        edited_.PdChunkLines = static_cast<int32_t>(static_cast<uint32_t>(*v));
    readUnsigned(IDC_SET_MIN_BATTERY, edited_.MinBatteryLevel);
    edited_.PrintEmptyLabel = Checked(dialog, IDC_SET_PRINT_EMPTY);
    edited_.UnlockOnError = Checked(dialog, IDC_SET_UNLOCK_ON_ERROR);
    edited_.TrimTapeLabel = Checked(dialog, IDC_SET_TRIM_TAPE);
    edited_.DebugLevel = Checked(dialog, IDC_SET_ENABLE_DEBUG) ? 2u : 0u;
    uint32_t testMode = 0;
    for (const BitBox& box : kTestBoxes)
        if (Checked(dialog, box.id))
            testMode |= box.bit;
    edited_.TestMode = testMode;
    // Trace starts at 0x01, so the basic trace bit is always saved, matching the always-checked
    // Basic box.
    uint32_t trace = 0x01;
    for (const BitBox& box : kTraceBoxes)
        if (Checked(dialog, box.id))
            trace |= box.bit;
    edited_.TraceDetail = trace;
    const int resolution = ui::ComboBox(Item(IDC_SET_RESOLUTION)).CurSel();
    if (resolution >= 0 && resolution < 4)
        edited_.Resolution = kResolutions[resolution];
    const int rotation = ui::ComboBox(Item(IDC_SET_ROTATION)).CurSel();
    if (rotation >= 0 && rotation < 4)
        edited_.Rotation = kRotations[rotation];
    edited_.AntiAlias = Checked(dialog, IDC_SET_ANTIALIAS);
    // Offsets may be negative, so they take the full signed 32-bit range.
    if (const auto v = Number(dialog, IDC_SET_OFFSET_X, INT32_MIN, INT32_MAX))
        edited_.OffsetX = static_cast<int32_t>(*v);
    if (const auto v = Number(dialog, IDC_SET_OFFSET_Y, INT32_MIN, INT32_MAX))
        edited_.OffsetY = static_cast<int32_t>(*v);
    // Saving keeps them within what a label can be (32000 dots).
    readUnsigned(IDC_SET_MEDIA_WIDTH, edited_.MediaWidth);
    readUnsigned(IDC_SET_MEDIA_LENGTH, edited_.MediaLength);
}

// Reading here keeps edited_ current even when the page is left without saving.
bool CSettingsPage::OnKillActive() {
    ReadControls();
    return false;
}

// Only button clicks are handled; every other notification returns false.
bool CSettingsPage::OnCommand(int id, int code, HWND) {
    if (code != BN_CLICKED)
        return false;
    if (id == IDC_SET_ENABLE_DEBUG) {
        ApplyEnableDebug();
        return true;
    }
    if (id == IDC_SET_SAVE) {
        SaveSettings();
        return true;
    }
    return false;
}

// When MergeChanges counts no changes, nothing is written and no message appears.
void CSettingsPage::SaveSettings() {
    ReadControls();
    if (common::MergeChanges(loaded_, edited_) == 0)
        return;
    if (!store_.save(loaded_)) {
        MessageBoxW(hwnd(),
                    L"Failed to save all settings. Check if your account has permissions to write "
                    L"to HKLM.",
                    L"Save Error", MB_OK | MB_ICONERROR);
        return;
    }
    if (MessageBoxW(hwnd(), L"Settings saved. Reload driver/spooler service?", L"Save OK",
                    MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // restartSpooler reports failure by throwing. Its what() text is widened from bytes and shown
    // as the error.
    try {
        store_.restartSpooler();
        MessageBoxW(hwnd(), L"Spooler restarted - OK.", L"Restart OK", MB_OK | MB_ICONINFORMATION);
    } catch (const std::exception& e) {
        MessageBoxW(hwnd(), common::WidenBytes(e.what()).c_str(), L"Restart Error",
                    MB_OK | MB_ICONERROR);
    }
}

} // namespace orva
