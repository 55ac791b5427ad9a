// The Management page's network controls and the configuration block: what
// "R" shows for each kind of flags byte, what "W" makes of the controls, and
// the address fields both ways.
#include <gtest/gtest.h>

#include <string>

#include "comms/netcfg_form.h"

using orva::common::ConfigFromForm;
using orva::common::FormFromConfig;
using orva::common::NetworkConfig;
using orva::common::NetworkConfigForm;

namespace {

using F = NetworkConfigForm;
constexpr int kNone = F::kNoChoice;

NetworkConfig WithFlags(uint8_t flags) {
    std::array<uint8_t, 61> block{};
    block[0] = flags;
    return NetworkConfig::Decode(block.data());
}

} // namespace

// Read a flags byte, show it, write the controls back unchanged.
TEST(NetworkConfigFormTest, FlagsToControlsAndBack) {
    struct Case {
        uint8_t flags;
        bool lan;
        int netMode, ipv4, ipv6;
        uint8_t written; // the flags "W" sends for the unchanged controls
    } cases[] = {
        // IPv6 only, manual, LAN off, wireless.
        {0x04, false, F::Wireless, F::Disabled, F::Manual, 0x04},
        // IPv4 only, manual, LAN on, wired.
        {0x03, true, F::Wired, F::Manual, F::Disabled, 0x03},
        // Both on DHCP.
        {0x3B, true, F::Wired, F::Dhcp, F::Dhcp, 0x3B},
        {0x12, true, F::Wireless, F::Dhcp, F::Disabled, 0x12},
        {0x24, false, F::Wireless, F::Disabled, F::Dhcp, 0x24},
        {0x0A, true, F::Wireless, F::Manual, F::Manual, 0x0A},
        // The DHCP bit of a version that is off is not shown, so it is lost.
        {0x20, false, F::Wireless, F::Manual, F::Disabled, 0x00},
        {0x14, false, F::Wireless, F::Disabled, F::Manual, 0x04},
        // IP versions 3 is no value of the field: both show on, "W" writes 2.
        {0x0C, false, F::Wireless, F::Manual, F::Manual, 0x08},
        // Bits 6 and 7 are not ours.
        {0xC3, true, F::Wired, F::Manual, F::Disabled, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << int(c.flags));
        const NetworkConfigForm form = FormFromConfig(WithFlags(c.flags));
        EXPECT_EQ(form.lanEnabled, c.lan);
        EXPECT_EQ(form.netMode, c.netMode);
        EXPECT_EQ(form.ipv4Mode, c.ipv4);
        EXPECT_EQ(form.ipv6Mode, c.ipv6);
        EXPECT_EQ(ConfigFromForm(form).Encode()[0], c.written);
    }
}

// What "W" sends for controls the user set (or left without a selection).
TEST(NetworkConfigFormTest, ControlsToFlags) {
    struct Case {
        const char* name;
        bool lan;
        int netMode, ipv4, ipv6;
        uint8_t flags;
    } cases[] = {
        {"nothing selected", false, kNone, kNone, kNone, 0x00},
        {"IPv4 manual, LAN, wired", true, F::Wired, F::Manual, F::Disabled, 0x03},
        {"both DHCP, LAN, wired", true, F::Wired, F::Dhcp, F::Dhcp, 0x3B},
        // Both off still says "IPv4 only": it reads back as IPv4 on.
        {"both disabled", true, F::Wired, F::Disabled, F::Disabled, 0x03},
        {"IPv6 DHCP only, no net mode", false, kNone, kNone, F::Dhcp, 0x24},
        {"IPv4 DHCP, IPv6 manual", true, F::Wireless, F::Dhcp, F::Manual, 0x1A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkConfigForm form;
        form.lanEnabled = c.lan;
        form.netMode = c.netMode;
        form.ipv4Mode = c.ipv4;
        form.ipv6Mode = c.ipv6;
        EXPECT_EQ(ConfigFromForm(form).Encode()[0], c.flags);
    }
    NetworkConfigForm bothOff;
    bothOff.ipv4Mode = bothOff.ipv6Mode = F::Disabled;
    EXPECT_EQ(FormFromConfig(ConfigFromForm(bothOff)).ipv4Mode, F::Manual);
}

TEST(NetworkConfigFormTest, AddressesBothWays) {
    NetworkConfig config = WithFlags(0x0B);
    config.ipv4Address = 0xC0A80114;
    config.ipv4Mask = 0xFFFFFF00;
    config.ipv4Gateway = 0xC0A80101;
    config.ipv6Address = *orva::common::ParseIpv6("2001:db8::20");
    config.ipv6Mask = *orva::common::ParseIpv6("ffff:ffff:ffff:ffff::");
    const NetworkConfigForm form = FormFromConfig(config);
    EXPECT_EQ(form.ipv4Address, 0xC0A80114u);
    EXPECT_EQ(form.ipv4Mask, 0xFFFFFF00u);
    EXPECT_EQ(form.ipv4Gateway, 0xC0A80101u);
    EXPECT_EQ(form.ipv6Address, L"2001:db8::20");
    EXPECT_EQ(form.ipv6Mask, L"ffff:ffff:ffff:ffff::");
    EXPECT_EQ(form.ipv6Gateway, L"::");
    // The whole block survives a read and an unchanged write.
    EXPECT_EQ(ConfigFromForm(form), config);

    // A text that is no address gives 16 zero bytes; the others are kept.
    const std::array<uint8_t, 16> zero{};
    for (const std::wstring& bad :
         {std::wstring(L"not an address"), std::wstring(L""), std::wstring(L"2001:db8::1 "),
          std::wstring(L"\uFF12001:db8::1"), std::wstring(L"\u0131::1"),
          std::wstring(L"2001:db8::1") + std::wstring(300, L'0')}) {
        NetworkConfigForm edited = form;
        edited.ipv6Mask = bad;
        const NetworkConfig written = ConfigFromForm(edited);
        EXPECT_EQ(written.ipv6Mask, zero);
        EXPECT_EQ(written.ipv6Address, config.ipv6Address);
    }
}
