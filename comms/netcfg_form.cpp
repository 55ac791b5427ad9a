#include "comms/netcfg_form.h"

#include <optional>

#include "common/text.h"

namespace orva::common {

namespace {

std::wstring Ipv6Field(const std::array<uint8_t, 16>& address) {
    return FromUtf8(Ipv6Text(address));
}

std::array<uint8_t, 16> Ipv6FromField(const std::wstring& text) {
    if (text.size() > kIpv6TextLimit)
        return {};
    // Only ASCII can be an address; narrowing anything else byte by byte could
    // turn a foreign letter into a digit.
    std::string narrow;
    for (wchar_t c : text) {
        if (c > 0x7F)
            return {};
        narrow += static_cast<char>(c);
    }
    return ParseIpv6(narrow).value_or(std::array<uint8_t, 16>{});
}

} // namespace

NetworkConfigForm FormFromConfig(const NetworkConfig& config) {
    using F = NetworkConfigForm;
    F form;
    form.lanEnabled = config.lanEnabled;
    form.netMode = config.wired ? F::Wired : F::Wireless;
    // Only "IPv6 only" turns IPv4 off and only "IPv4 only" turns IPv6 off; a
    // field of 3, which the printer does not send, shows both on.
    const auto versions = config.ipVersions;
    form.ipv4Mode = versions == NetworkConfig::IpVersions::V6Only ? F::Disabled
                    : config.ipv4Dhcp                             ? F::Dhcp
                                                                  : F::Manual;
    form.ipv6Mode = versions == NetworkConfig::IpVersions::V4Only ? F::Disabled
                    : config.ipv6Dhcp                             ? F::Dhcp
                                                                  : F::Manual;
    form.ipv4Address = config.ipv4Address;
    form.ipv4Mask = config.ipv4Mask;
    form.ipv4Gateway = config.ipv4Gateway;
    form.ipv6Address = Ipv6Field(config.ipv6Address);
    form.ipv6Mask = Ipv6Field(config.ipv6Mask);
    form.ipv6Gateway = Ipv6Field(config.ipv6Gateway);
    return form;
}

NetworkConfig ConfigFromForm(const NetworkConfigForm& form) {
    using F = NetworkConfigForm;
    NetworkConfig config;
    config.lanEnabled = form.lanEnabled;
    config.wired = form.netMode == F::Wired;
    // No selection counts as Disabled.
    const bool v4 = form.ipv4Mode == F::Dhcp || form.ipv4Mode == F::Manual;
    const bool v6 = form.ipv6Mode == F::Dhcp || form.ipv6Mode == F::Manual;
    // With both off the block still says "IPv4 only": the field has no value
    // for "no IP at all".
    config.ipVersions = v4 && v6 ? NetworkConfig::IpVersions::Both
                        : v6     ? NetworkConfig::IpVersions::V6Only
                                 : NetworkConfig::IpVersions::V4Only;
    config.ipv4Dhcp = form.ipv4Mode == F::Dhcp;
    config.ipv6Dhcp = form.ipv6Mode == F::Dhcp;
    config.ipv4Address = form.ipv4Address;
    config.ipv4Mask = form.ipv4Mask;
    config.ipv4Gateway = form.ipv4Gateway;
    config.ipv6Address = Ipv6FromField(form.ipv6Address);
    config.ipv6Mask = Ipv6FromField(form.ipv6Mask);
    config.ipv6Gateway = Ipv6FromField(form.ipv6Gateway);
    return config;
}

} // namespace orva::common
