// The network configuration as the Management page shows it: the state of its
// controls (check box, three drop-down lists, three IPv4 address controls,
// three IPv6 text fields), and the two ways between that and the printer's
// configuration block. Window-free, so the mapping is tested natively.
#pragma once

#include <cstdint>
#include <string>

#include "comms/printer_protocol.h"

namespace orva::common {

struct NetworkConfigForm {
    // The items of the drop-down lists, in list order; kNoChoice is a list
    // with nothing selected.
    static constexpr int kNoChoice = -1;
    enum NetMode : int { Wireless = 0, Wired = 1 };
    enum IpMode : int { Disabled = 0, Dhcp = 1, Manual = 2 };

    bool lanEnabled = false;
    int netMode = kNoChoice;
    int ipv4Mode = kNoChoice;
    int ipv6Mode = kNoChoice;
    // As the address controls hold them: A.B.C.D with A in the top byte; an
    // empty control is 0.
    uint32_t ipv4Address = 0, ipv4Mask = 0, ipv4Gateway = 0;
    std::wstring ipv6Address, ipv6Mask, ipv6Gateway;

    bool operator==(const NetworkConfigForm&) const = default;
};

// The texts of the three lists, in item order.
inline constexpr const wchar_t* kIpv4ModeItems[] = {L"IPv4: Disabled", L"IPv4: DHCP",
                                                    L"IPv4: Manual"};
inline constexpr const wchar_t* kIpv6ModeItems[] = {L"IPv6: Disabled", L"IPv6: DHCP",
                                                    L"IPv6: Manual"};
inline constexpr const wchar_t* kNetModeItems[] = {L"Wireless", L"Wired"};

// What "R" shows for a block read from the printer.
NetworkConfigForm FormFromConfig(const NetworkConfig& config);
// The block "W" sends for what the controls show. An IPv6 text that is not an
// address (or is longer than the field takes) gives 16 zero bytes.
NetworkConfig ConfigFromForm(const NetworkConfigForm& form);

// The longest IPv6 text the page reads from a field.
inline constexpr size_t kIpv6TextLimit = 260;

} // namespace orva::common
