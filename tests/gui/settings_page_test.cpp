// The Settings page on its own, in a hidden parent, over the registry of the
// Wine prefix (HKLM\Software\ORVA\TM7xx): filling, reading, saving, and the
// real message boxes answered from a helper thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <prsht.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/settings_page.h"
#include "res/resource.h"
#include "tests/gui/message_boxes.h"
#include "ui/controls.h"
#include "ui/label_fit.h"

using namespace orva;
using test::BoxAnswerer;

namespace {

// The three keys the tests seed and inspect under HKEY_LOCAL_MACHINE; Debug and Zpl sit below the
// main key.
constexpr const wchar_t* kMain = L"Software\\ORVA\\TM7xx";
constexpr const wchar_t* kDebug = L"Software\\ORVA\\TM7xx\\Debug";
constexpr const wchar_t* kZpl = L"Software\\ORVA\\TM7xx\\Zpl";

// Both results are ignored, so a registry without the keys is fine; each test starts with no
// stored values and so with the page's defaults.
void ClearRegistry() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kMain);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMain);
}

// Creates the key path when it is missing; a failed create ends only this helper, through the
// fatal assertion, and the value is not written.
void PutDword(const wchar_t* key, const wchar_t* name, DWORD value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(h);
}

// Every value of the three keys, as "key\name" -> number.
std::map<std::wstring, DWORD> Stored() {
    std::map<std::wstring, DWORD> values;
    for (const wchar_t* key : {kMain, kDebug, kZpl}) {
        HKEY h = nullptr;
        // A key that does not exist adds nothing, so after ClearRegistry the map is empty.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
            continue;
        // Indexes upward until RegEnumValueW fails, which is how the end of the values shows.
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            // nameLength and size are in-out and are reset every round, since each call overwrites
            // them with what it returned.
            DWORD nameLength = 256, type = 0, data = 0, size = sizeof(data);
            if (RegEnumValueW(h, i, name, &nameLength, nullptr, &type,
                              reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
                break;
            // The 20 characters cut off are "Software\ORVA\TM7xx\": a kMain value stays bare, as
            // in "PortReadTimeout", a kDebug one becomes "Debug\TraceDetail" and a kZpl one
            // "Zpl\MediaWidth".
            values[std::wstring(key + std::wstring(L"\\")).substr(20) + name] = data;
        }
        RegCloseKey(h);
    }
    return values;
}

// Each test builds its own page with Open after SetUp has emptied the keys; the counters show
// whether the store was asked to save or to restart.
class SettingsPageTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearRegistry(); }
    void TearDown() override {
        // The page is destroyed here, before the keys are deleted, rather than later with the
        // fixture.
        page_.reset();
        ClearRegistry();
    }

    // The page over the real registry; restarts and saves are counted.
    void Open(std::function<bool(const common::DriverSettings&)> save = nullptr) {
        CSettingsPage::Store store;
        store.load = [](common::DriverSettings& s) { common::Load(s); };
        // Every save is counted before it is forwarded, so a test can tell that none was
        // attempted; a supplied save replaces common::Save, and its result is what the page sees.
        store.save = [this, save](const common::DriverSettings& s) {
            ++saves_;
            return save ? save(s) : common::Save(s);
        };
        // Throwing is how a failed restart reaches the page, whose error box then shows the
        // exception's text.
        store.restartSpooler = [this] {
            ++restarts_;
            if (restartFails_)
                throw std::runtime_error("Spooler did not start");
        };
        page_ = std::make_unique<CSettingsPage>(std::move(store));
        ASSERT_NE(page_->Create(parent_.hwnd()), nullptr);
        EnableWindow(hwnd(), TRUE);
    }
    HWND hwnd() const { return page_->hwnd(); }
    bool Checked(int id) const { return IsDlgButtonChecked(hwnd(), id) == BST_CHECKED; }
    bool Enabled(int id) const { return IsWindowEnabled(GetDlgItem(hwnd(), id)) != FALSE; }
    // WM_CHAR goes to the edit itself, so the same filter that handles typed keys decides whether
    // c is taken; the 1 is the repeat count.
    void Type(int id, wchar_t c) const { SendMessageW(GetDlgItem(hwnd(), id), WM_CHAR, c, 1); }

    // Declared before page_, so it is destroyed after the page that lives in it.
    test::PageParent parent_;
    std::unique_ptr<CSettingsPage> page_;
    int saves_ = 0, restarts_ = 0;
    bool restartFails_ = false;
};

// Under this prefix the page's face is Wine's far wider fallback: the labels
// that the template made for the real face must still show their whole text,
// each where the template put it, and no wider than the free room beside it.
TEST_F(SettingsPageTest, NoLabelIsCutAndNoneMovesOrCoversAControl) {
    Open();
    std::vector<std::pair<HWND, RECT>> controls;
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect{};
        GetWindowRect(child, &rect);
        // Screen coordinates become the page's client coordinates; the RECT is passed as its two
        // corner points.
        MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&rect), 2);
        controls.emplace_back(child, rect);
    }
    // 16 dialog units turned into pixels for this page's font; a label at least that tall is taken
    // to wrap on purpose.
    RECT twoLines{0, 0, 0, 16}; // dialog units
    MapDialogRect(hwnd(), &twoLines);
    int labels = 0;
    for (const auto& [label, rect] : controls) {
        const int needed = ui::LabelTextWidth(label);
        if (needed == 0 || rect.bottom - rect.top >= twoLines.bottom)
            continue; // not a label, or a text that wraps on purpose
        ++labels;
        const std::wstring text = ui::WindowText(label);
        EXPECT_GE(rect.right - rect.left, needed) << "cut: " << testing::PrintToString(text);
        // Labels may touch each other as the template has them; no label
        // may run into a control the user works with.
        for (const auto& [other, at] : controls) {
            wchar_t cls[32] = L"";
            GetClassNameW(other, cls, 32);
            // Group boxes frame the labels inside them, so they are left out of the overlap check.
            const bool groupBox = lstrcmpiW(cls, L"Button") == 0 &&
                                  (GetWindowLongW(other, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
            RECT overlap{};
            // Only controls with no label width, the ones the user works with, count as covered.
            if (other != label && !groupBox && ui::LabelTextWidth(other) == 0 &&
                IntersectRect(&overlap, &rect, &at))
                ADD_FAILURE() << testing::PrintToString(text) << " covers "
                              << testing::PrintToString(ui::WindowText(other));
        }
    }
    // Keeps the test from passing with nothing checked, for instance if no children were found.
    EXPECT_GE(labels, 20);
}

TEST_F(SettingsPageTest, UntouchedSaveOnAnEmptyRegistryWritesOnlyTraceDetailAndAsks) {
    Open();
    // With no stored values, every field shows its default.
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_READ_TIMEOUT), L"15000");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_WRITE_TIMEOUT), L"15000");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_CHUNK_LINES), L"200");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_MIN_BATTERY), L"20");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_RESOLUTION), L"200");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_ROTATION), L"0");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_OFFSET_X), L"0");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_MEDIA_WIDTH), L"0");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_MEDIA_LENGTH), L"0");
    EXPECT_TRUE(Checked(IDC_SET_TRACE_BASIC));
    // Basic tracing shows as on and cannot be switched off.
    EXPECT_FALSE(Enabled(IDC_SET_TRACE_BASIC));
    EXPECT_FALSE(Checked(IDC_SET_ENABLE_DEBUG));
    EXPECT_FALSE(Enabled(IDC_SET_TRACE_PARSER));
    EXPECT_FALSE(Enabled(IDC_SET_TEST_NO_IO));
    EXPECT_FALSE(Enabled(IDC_SET_WIDTH));

    // Answers the box named "Save OK" with No, so no restart follows; seen() lists every box that
    // came up.
    BoxAnswerer boxes({{L"Save OK", IDNO}});
    test::Click(hwnd(), IDC_SET_SAVE);
    const auto seen = boxes.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, L"Settings saved. Reload driver/spooler service?");
    // The question has Yes and No and no OK button.
    EXPECT_TRUE(seen[0].yes && seen[0].no && !seen[0].ok);
    EXPECT_TRUE(seen[0].questionIcon);
    EXPECT_EQ(restarts_, 0);
    // DebugLevel 0 and TestMode 0 equal their defaults: only TraceDetail differs.
    EXPECT_EQ(Stored(), (std::map<std::wstring, DWORD>{{L"Debug\\TraceDetail", 1}}));
}

TEST_F(SettingsPageTest, DebugLevelOneShowsUncheckedAndDisabledBoxesStillCount) {
    PutDword(kDebug, L"DebugLevel", 1);
    PutDword(kDebug, L"TestMode", 0x02);
    PutDword(kDebug, L"TraceDetail", 0x08);
    Open();
    // The debugging box stays unchecked although DebugLevel is 1.
    EXPECT_FALSE(Checked(IDC_SET_ENABLE_DEBUG));
    EXPECT_TRUE(Checked(IDC_SET_TEST_BYPASS));
    EXPECT_FALSE(Enabled(IDC_SET_TEST_BYPASS));
    EXPECT_TRUE(Checked(IDC_SET_DUMP_JOB));

    // Switching debugging on and off enables the boxes and leaves their marks.
    test::Click(hwnd(), IDC_SET_ENABLE_DEBUG);
    EXPECT_TRUE(Enabled(IDC_SET_TEST_BYPASS));
    // Checked while enabled, then kept after debugging is switched off again.
    test::Click(hwnd(), IDC_SET_TEST_NO_IO);
    test::Click(hwnd(), IDC_SET_ENABLE_DEBUG);
    EXPECT_FALSE(Enabled(IDC_SET_TEST_NO_IO));
    EXPECT_TRUE(Checked(IDC_SET_TEST_NO_IO));

    // Yes asks for the restart, whose result box is answered with OK.
    BoxAnswerer boxes({{L"Save OK", IDYES}, {L"Restart OK", IDOK}});
    test::Click(hwnd(), IDC_SET_SAVE);
    const auto seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, L"Spooler restarted - OK.");
    EXPECT_TRUE(seen[1].infoIcon);
    EXPECT_EQ(restarts_, 1);
    const auto stored = Stored();
    // DebugLevel is 0 because the box ended unchecked; TestMode 0x02 gains 0x01 from the no-I/O
    // box to give 0x03, and TraceDetail 0x08 gains 0x01 from basic tracing to give 0x09, although
    // these boxes were disabled at the save.
    EXPECT_EQ(stored.at(L"Debug\\DebugLevel"), 0u);
    EXPECT_EQ(stored.at(L"Debug\\TestMode"), 0x03u);
    EXPECT_EQ(stored.at(L"Debug\\TraceDetail"), 0x09u);
}

TEST_F(SettingsPageTest, ReadTimeoutOf500IsWrittenAs1000AndStaysShown) {
    Open();
    SetDlgItemTextW(hwnd(), IDC_SET_READ_TIMEOUT, L"500");
    SetDlgItemTextW(hwnd(), IDC_SET_CHUNK_LINES, L"12a"); // not a number: keeps 200
    BoxAnswerer boxes({{L"Save OK", IDNO}});
    test::Click(hwnd(), IDC_SET_SAVE);
    ASSERT_EQ(boxes.seen().size(), 1u);
    const auto stored = Stored();
    // The written value is raised to 1000, while the field and loaded() keep the typed 500.
    EXPECT_EQ(stored.at(L"PortReadTimeout"), 1000u);
    // Chunk lines kept its default of 200, and on an empty registry a value equal to its default
    // is not written.
    EXPECT_EQ(stored.count(L"PdChunkLines"), 0u);
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_READ_TIMEOUT), L"500");
    EXPECT_EQ(page_->loaded().PortReadTimeout, 500u);
}

TEST_F(SettingsPageTest, MediaSizeIsShownAndWrittenWithinWhatALabelCanBe) {
    PutDword(kZpl, L"MediaWidth", 812);
    Open();
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_MEDIA_WIDTH), L"812");
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_MEDIA_LENGTH), L"0");

    // Typed: digits only, no minus.
    const HWND length = GetDlgItem(hwnd(), IDC_SET_MEDIA_LENGTH);
    // Selects all of "0", so the first accepted digit replaces it: '-' and 'x' are dropped, and 1,
    // 2, 1, 8 give 1218.
    SendMessageW(length, EM_SETSEL, 0, -1);
    for (wchar_t c : {L'-', L'1', L'2', L'x', L'1', L'8'})
        Type(IDC_SET_MEDIA_LENGTH, c);
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_MEDIA_LENGTH), L"1218");
    // Set directly, past the typing filter, to reach the upper bound on save.
    SetDlgItemTextW(hwnd(), IDC_SET_MEDIA_WIDTH, L"99999");

    BoxAnswerer boxes({{L"Save OK", IDNO}});
    test::Click(hwnd(), IDC_SET_SAVE);
    ASSERT_EQ(boxes.seen().size(), 1u);
    auto stored = Stored();
    // 99999 is written as 32000.
    EXPECT_EQ(stored.at(L"Zpl\\MediaWidth"), 32000u);
    EXPECT_EQ(stored.at(L"Zpl\\MediaLength"), 1218u);

    // Text that is no number keeps the value; 0 goes back to "as large as drawn".
    SetDlgItemTextW(hwnd(), IDC_SET_MEDIA_LENGTH, L"12a");
    SetDlgItemTextW(hwnd(), IDC_SET_MEDIA_WIDTH, L"0");
    BoxAnswerer again({{L"Save OK", IDNO}});
    test::Click(hwnd(), IDC_SET_SAVE);
    ASSERT_EQ(again.seen().size(), 1u);
    stored = Stored();
    // The 0 that replaces 32000 is written, and "12a" left 1218 as it was.
    EXPECT_EQ(stored.at(L"Zpl\\MediaWidth"), 0u);
    EXPECT_EQ(stored.at(L"Zpl\\MediaLength"), 1218u);
}

TEST_F(SettingsPageTest, FailedSaveShowsItsBoxAndAnUntouchedSecondSaveDoesNothing) {
    bool fail = true;
    // While fail is set, the save reports failure without touching the registry; once it is
    // cleared, the real save runs.
    Open([&fail](const common::DriverSettings& s) { return fail ? false : common::Save(s); });
    SetDlgItemTextW(hwnd(), IDC_SET_MIN_BATTERY, L"30");
    {
        BoxAnswerer boxes({{L"Save Error", IDOK}});
        test::Click(hwnd(), IDC_SET_SAVE);
        const auto seen = boxes.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, L"Failed to save all settings. Check if your account has "
                                L"permissions to write to HKLM.");
        EXPECT_TRUE(seen[0].errorIcon);
        EXPECT_TRUE(seen[0].ok && !seen[0].yes);
    }
    // The failed save was attempted exactly once.
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(page_->loaded().MinBatteryLevel, 30u); // the merge stays
    test::Click(hwnd(), IDC_SET_SAVE);               // nothing left to merge: no write, no box
    EXPECT_EQ(saves_, 1);

    // A new change saves every field that has a value.
    fail = false;
    SetDlgItemTextW(hwnd(), IDC_SET_WRITE_TIMEOUT, L"20000");
    BoxAnswerer boxes({{L"Save OK", IDNO}});
    // Only the write timeout changed this time, yet the earlier battery level and the trace detail
    // are written with it.
    test::Click(hwnd(), IDC_SET_SAVE);
    ASSERT_EQ(boxes.seen().size(), 1u);
    const auto stored = Stored();
    EXPECT_EQ(stored.at(L"MinBatteryLevel"), 30u);
    EXPECT_EQ(stored.at(L"PortWriteTimeout"), 20000u);
    EXPECT_EQ(stored.at(L"Debug\\TraceDetail"), 1u);
}

TEST_F(SettingsPageTest, FailedRestartShowsItsMessage) {
    restartFails_ = true;
    Open();
    // Yes starts the restart, which throws; its message is shown in the box named "Restart Error".
    BoxAnswerer boxes({{L"Save OK", IDYES}, {L"Restart Error", IDOK}});
    test::Click(hwnd(), IDC_SET_SAVE);
    const auto seen = boxes.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, L"Spooler did not start");
    EXPECT_TRUE(seen[1].errorIcon);
}

TEST_F(SettingsPageTest, MinusOnlyAtTheStartOfTheOffsetsAndKillActiveReads) {
    Open();
    const HWND x = GetDlgItem(hwnd(), IDC_SET_OFFSET_X);
    // With "12" and the caret at 0, a leading minus is taken.
    SetWindowTextW(x, L"12");
    SendMessageW(x, EM_SETSEL, 0, 0);
    Type(IDC_SET_OFFSET_X, L'-');
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_OFFSET_X), L"-12");
    // With the caret after "-1", neither a second minus nor a letter is taken.
    SendMessageW(x, EM_SETSEL, 2, 2);
    Type(IDC_SET_OFFSET_X, L'-');
    Type(IDC_SET_OFFSET_X, L'a');
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_OFFSET_X), L"-12");
    const HWND y = GetDlgItem(hwnd(), IDC_SET_OFFSET_Y);
    SetWindowTextW(y, L"");
    // A non-ASCII minus character is taken and shows as '-' before the 7.
    Type(IDC_SET_OFFSET_Y, 0x2212);
    Type(IDC_SET_OFFSET_Y, L'7');
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_OFFSET_Y), L"-7");
    // The General group's edits take no minus at all.
    const HWND read = GetDlgItem(hwnd(), IDC_SET_READ_TIMEOUT);
    SendMessageW(read, EM_SETSEL, 0, 0);
    Type(IDC_SET_READ_TIMEOUT, L'-');
    EXPECT_EQ(test::ItemText(hwnd(), IDC_SET_READ_TIMEOUT), L"15000");

    // PSN_KILLACTIVE answers 0, letting the page be left, and reads the fields into edited(): the
    // offsets with their signs and the untouched timeout.
    EXPECT_EQ(test::SendPageNotify(hwnd(), PSN_KILLACTIVE), 0);
    EXPECT_EQ(page_->edited().OffsetX, -12);
    EXPECT_EQ(page_->edited().OffsetY, -7);
    EXPECT_EQ(page_->edited().PortReadTimeout, 15000u);
}

} // namespace
