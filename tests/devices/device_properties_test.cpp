// Property readers with their size rules, model identification from property
// values, and the shared text formats.
#include <gtest/gtest.h>

#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/file_time.h"
#include "common/model_table.h"
#include "devices/device_properties.h"

using namespace orva::common;

namespace {
// A literal with its embedded NULs.
template <size_t N> std::wstring Lit(const wchar_t (&text)[N]) { return std::wstring(text, N - 1); }
// The maker's vendor id as four upper-case hex digits, as it appears in a hardware id.
std::wstring Vid() { return fmt::format(L"{:04X}", kMakerVendorId); }
} // namespace

TEST(DevicePropertiesTest, ReadersApplyTheirSizeRules) {
    MemoryDeviceTree t;
    const DevInst n = t.AddNode(devclass::Usb);
    // Three keys in one property set, differing only in the property id.
    const DevPropKey k1{GUID{1, 0, 0, {}}, 1}, k2{GUID{1, 0, 0, {}}, 2}, k3{GUID{1, 0, 0, {}}, 3};

    t.SetMultiString(n, k1, {L"first", L"second"});
    // The reader keeps the NUL between items and drops the trailing terminators, leaving 12
    // characters.
    EXPECT_EQ(ReadStringProperty(t, n, k1), std::wstring(L"first\0second", 12)); // inner NUL kept
    t.SetRaw(n, k1, {0, 0, 0, 0});
    EXPECT_EQ(ReadStringProperty(t, n, k1), std::wstring()); // only NULs: present and empty
    t.SetRaw(n, k1, {});
    EXPECT_EQ(ReadStringProperty(t, n, k1), std::nullopt); // 0 bytes
    EXPECT_EQ(ReadStringProperty(t, n, k2), std::nullopt); // absent
    EXPECT_EQ(ReadStringProperty(t, 99, k1), std::nullopt); // no such node
    // Five bytes is not a whole number of wide characters, so the value is refused instead of
    // being read past its end.
    t.SetRaw(n, k1, {'A', 0, 'B', 0, 'C'}); // an odd size never overruns the buffer
    EXPECT_EQ(ReadStringProperty(t, n, k1), std::nullopt);

    t.SetBool(n, k2, true);
    EXPECT_TRUE(ReadBoolProperty(t, n, k2));
    // A boolean is a single byte, and 0 reads false. Any other size also reads false.
    t.SetRaw(n, k2, {0});
    EXPECT_FALSE(ReadBoolProperty(t, n, k2));
    t.SetRaw(n, k2, {1, 0, 0, 0}); // a 4-byte value is not a boolean
    EXPECT_FALSE(ReadBoolProperty(t, n, k2));

    const GUID g{0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    t.SetGuid(n, k3, g);
    EXPECT_TRUE(SameGuid(ReadGuidProperty(t, n, k3), g));
    // A GUID needs exactly 16 bytes. 15 bytes give the all-zero GUID.
    t.SetRaw(n, k3, std::vector<uint8_t>(15, 0xAB));
    EXPECT_TRUE(SameGuid(ReadGuidProperty(t, n, k3), GUID{}));

    t.SetFileTime(n, k3, FILETIME{7, 9});
    EXPECT_EQ(ReadFileTimeProperty(t, n, k3).dwLowDateTime, 7u);
    EXPECT_EQ(ReadFileTimeProperty(t, n, k3).dwHighDateTime, 9u);
    // A FILETIME needs exactly 8 bytes. Other sizes read as zero.
    t.SetGuid(n, k3, g); // 16 bytes are no FILETIME
    EXPECT_EQ(ReadFileTimeProperty(t, n, k3).dwHighDateTime, 0u);
}

TEST(DevicePropertiesTest, SplitMultiStringTrimsAndSkipsEmptyItems) {
    using V = std::vector<std::wstring_view>;
    // Items are split at NULs and trimmed of spaces and tabs, and empty items are dropped. "  a
    // \0\0\t b\0" gives "a" and "b".
    EXPECT_EQ(SplitMultiString(std::wstring_view(L"  a \0\0\t b\0", 10)), (V{L"a", L"b"}));
    EXPECT_EQ(SplitMultiString(L"single"), (V{L"single"}));
    // Input that is blank or empty still gives one empty item, not an empty list.
    EXPECT_EQ(SplitMultiString(L" \t "), (V{L""}));
    EXPECT_EQ(SplitMultiString(L""), (V{L""}));
}

// The result packs PID into the high 16 bits and VID into the low 16 bits. VID_F0A5 with PID_0141
// gives 0x0141F0A5.
TEST(DevicePropertiesTest, ParseVidPid) {
    struct Case {
        std::wstring text;
        uint32_t expected;
    } cases[] = {
        {L"USB\\VID_F0A5&PID_0141&REV_0100", 0x0141F0A5},
        {L"usb\\vid_abcd&pid_00ff", 0x00FFABCD},
        {L"USB\\PID_0002&VID_0001", 0x00020001},      // order does not matter
        {L"USB\\VID_F0A5&PID_01", 0},                 // PID_ closer than 8 to the end
        {L"USB\\VID_F0A5", 0},                        // no PID_
        {L"USB\\VID_12G4&PID_0141", 0x01410012},      // conversion stops at G
        {Lit(L"USB\\VID_F0A5\0PID_0141"), 0}, // PID_ only after the first item
        {L"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseVidPid(c.text), c.expected) << orva::common::ToUtf8(c.text);
}

// A model is found when an id carries the maker's vendor with a product in the model table. Any
// listed id may match.
TEST(DevicePropertiesTest, IdentifyUsbModelByVendorAndProduct) {
    struct Case {
        std::vector<std::wstring> ids;
        int model;
    } cases[] = {
        {{L"USB\\VID_" + Vid() + L"&PID_0141&REV_0100", L"USB\\VID_" + Vid() + L"&PID_0141"}, 1},
        {{L"USB\\VID_" + Vid() + L"&PID_0252&REV_0100"}, 9},
        {{L"USB\\VID_" + Vid() + L"&PID_0140&REV_0100"}, 0},
        {{L"USB\\VID_1234&PID_0141&REV_0100"}, 0},
        {{L"USB\\VID_" + Vid() + L"&PID_01"}, 0},
    };
    for (const Case& c : cases) {
        MemoryDeviceTree t;
        const DevInst n = t.AddNode(devclass::Usb);
        t.SetMultiString(n, devpkey::HardwareIds, c.ids);
        EXPECT_EQ(IdentifyUsbModel(t, n), c.model) << ToUtf8(c.ids[0]);
    }
    // A node with no hardware ids gives model 0.
    MemoryDeviceTree empty;
    EXPECT_EQ(IdentifyUsbModel(empty, empty.AddNode(devclass::Usb)), 0);
}

// Hardware ids are tried first, in any item, ignoring case and surrounding blanks. The matching id
// comes next, then the bus-reported and driver descriptions. Every match must be exact.
TEST(DevicePropertiesTest, IdentifyPrinterModelByIdsThenDescriptions) {
    struct Case {
        const char* what;
        std::vector<std::pair<const DevPropKey*, std::wstring>> props;
        int model;
    } cases[] = {
        {"hardware id in lower case after others",
         {{&devpkey::HardwareIds, Lit(L"USBPRINT\\Other\0 usbprint\\orvatagmate_7w9d03 \0")}},
         3},
        {"matching id",
         {{&devpkey::HardwareIds, L"USBPRINT\\Unrelated"},
          {&devpkey::MatchingDeviceId, L"USBPRINT\\ORVATagdeck_840B6E0"}},
         9},
        {"bus-reported description", {{&devpkey::BusReportedDeviceDesc, L"ORVA Tagmate 750 Swift"}}, 2},
        {"driver description", {{&devpkey::DriverDesc, L"orva tagmate 750 dual plus"}}, 6},
        {"hardware id with a suffix", {{&devpkey::HardwareIds, L"USBPRINT\\ORVATagmate_7501B2E_X"}}, 0},
        {"description with a suffix", {{&devpkey::DriverDesc, L"ORVA Tagmate 750 (copy)"}}, 0},
        {"hardware id wins over description",
         {{&devpkey::DriverDesc, L"ORVA Tagmate 750"},
          {&devpkey::HardwareIds, L"USBPRINT\\ORVATagmate_7W_5C2A"}},
         7},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        MemoryDeviceTree t;
        const DevInst n = t.AddNode(devclass::Printer);
        for (const auto& [key, value] : c.props)
            t.SetString(n, *key, value);
        EXPECT_EQ(IdentifyPrinterModel(t, n), c.model) << c.what;
    }
}

// The driver model is matched by name, ignoring case, and only when the manufacturer is the
// maker's name exactly. A longer or missing manufacturer gives 0.
TEST(DevicePropertiesTest, IdentifyQueueModelNeedsTheMakersName) {
    struct Case {
        std::wstring driverModel, maker;
        int model;
    } cases[] = {
        {L"ORVA Tagdeck Office 820", L"ORVA", 8},
        {L"orva tagmate 7w", L"orva", 3},
        {L"ORVA Tagmate 750", L"Someone else", 0},
        {L"ORVA Tagmate 750", L"ORVA Inc", 0},
        {L"ORVA Tagmate 750", L"", 0},
        {L"", L"ORVA", 0},
        {L"Generic / Text Only", L"ORVA", 0},
    };
    for (const Case& c : cases) {
        MemoryDeviceTree t;
        const DevInst n = t.AddNode(devclass::PrintQueue);
        t.SetString(n, devpkey::DrvPkgModel, c.driverModel);
        // An empty maker leaves the manufacturer property absent rather than empty.
        if (!c.maker.empty())
            t.SetString(n, devpkey::Manufacturer, c.maker);
        EXPECT_EQ(IdentifyQueueModel(t, n), c.model) << ToUtf8(c.driverModel) << " / " << ToUtf8(c.maker);
    }
}

// The same table runs natively (our own calendar) and under Wine (the system's).
TEST(FileTimeTest, FormatsUtcOrNothing) {
    // Each case gives the high and low words of a FILETIME and the UTC text it must format to.
    struct Case {
        uint32_t high, low;
        std::wstring text;
    } cases[] = {
        {0, 0, L"1601-01-01 00:00:00"},
        {31092419, 1521470976, L"2024-03-05 06:07:08"},
        {29316075, 617916800, L"1999-12-31 23:59:59"},
        {0x7FFFFFFF, 0xFFFFFFFF, L"30828-09-14 02:48:05"},
        {0x80000000, 0, L""}, // top bit set: refused
        {0xFFFFFFFF, 0xFFFFFFFF, L""},
    };
    // A time with the top bit of the high word set formats as empty text, not as a date.
    for (const Case& c : cases)
        EXPECT_EQ(FormatFileTime(FILETIME{c.low, c.high}), c.text) << c.high << ":" << c.low;
}

TEST(SystemErrorTest, FormatSystemErrorGivesTheSystemsTextOrTheCode) {
#if defined(_WIN32)
    // On Windows the system's text is returned without its trailing line break or blank. A code
    // the system has no text for gives "Error 0x" with eight upper-case hex digits.
    const std::wstring denied = FormatSystemError(5); // ERROR_ACCESS_DENIED
    ASSERT_GT(denied.size(), 2u);
    // The system ends its texts with a line break; a row must not break there.
    EXPECT_NE(denied.back(), L'\n');
    EXPECT_NE(denied.back(), L'\r');
    EXPECT_NE(denied.back(), L' ');
    EXPECT_EQ(FormatSystemError(0x2AFFFFFF), L"Error 0x2AFFFFFF");
#else
    // Searching for "ermission" accepts the text with either capitalisation of its first letter.
    EXPECT_NE(FormatSystemError(13).find(L"ermission"), std::wstring::npos); // EACCES
#endif
}
