#include "devices/sysfs_tree.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/text.h"

namespace orva::common {

namespace fs = std::filesystem;

namespace {
// Status flags of a started device with its driver, as the Configuration Manager
// reports them.
constexpr uint32_t kDnDriverLoaded = 0x00000002;
constexpr uint32_t kDnStarted = 0x00000008;
constexpr uint32_t kSpintActiveFlag = 0x00000001;

// One sysfs attribute, its closing line break removed; empty when absent.
std::string Attribute(const fs::path& folder, const char* name) {
    std::ifstream in(folder / name, std::ios::binary);
    if (!in)
        return {};
    std::string text;
    std::getline(in, text, '\0');
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::wstring Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return FromUtf8(text);
}

// A stable container id for one device: two FNV-1a hashes of its identity.
GUID ContainerIdOf(const std::string& identity) {
    auto fnv = [&](uint64_t seed) {
        uint64_t h = seed;
        for (unsigned char c : identity) {
            h ^= c;
            h *= 0x100000001B3ull;
        }
        return h;
    };
    const uint64_t a = fnv(0xCBF29CE484222325ull), b = fnv(0x84222325CBF29CE4ull);
    GUID g{};
    g.Data1 = static_cast<uint32_t>(a >> 32);
    g.Data2 = static_cast<uint16_t>(a >> 16);
    g.Data3 = static_cast<uint16_t>((a & 0x0FFF) | 0x5000); // name-based
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<uint8_t>(b >> (56 - 8 * i));
    g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// "1-1.2" hangs below "1-1", and "1-1" below the root hub "usb1".
std::string ParentOf(const std::string& device) {
    const auto dot = device.rfind('.');
    if (dot != std::string::npos)
        return device.substr(0, dot);
    return "usb" + device.substr(0, device.find('-'));
}

// The kernel driver bound to an interface: the name its "driver" link points to.
std::string DriverOf(const fs::path& interfaceFolder) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(interfaceFolder / "driver", ec);
    return ec ? std::string() : target.filename().string();
}

// The interface's printer node, "/dev/usb/lpN", or empty when usblp holds none.
std::wstring LpNodeOf(const fs::path& interfaceFolder) {
    std::error_code ec;
    for (const char* sub : {"usbmisc", "usb"}) {
        std::vector<std::string> names;
        for (fs::directory_iterator it(interfaceFolder / sub, ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("lp", 0) == 0)
                names.push_back(name);
        }
        if (!names.empty()) {
            std::sort(names.begin(), names.end());
            return FromUtf8("/dev/usb/" + names.front());
        }
        ec.clear();
    }
    return {};
}
} // namespace

MemoryDeviceTree LoadSysfsDeviceTree(const fs::path& sysfsRoot) {
    MemoryDeviceTree tree;
    std::error_code ec;
    // A root that is not there is a mistake in its name, not a machine without
    // printers.
    if (!fs::is_directory(sysfsRoot, ec))
        throw Exception(fmt::format("The sysfs folder {} does not exist", sysfsRoot.string()));
    const fs::path devices = sysfsRoot / "bus" / "usb" / "devices";
    std::vector<std::string> names;
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());

    std::map<std::string, DevInst> nodes; // device name -> node
    for (const std::string& name : names) {
        const auto colon = name.find(':');
        if (colon == std::string::npos)
            continue;
        const fs::path interfaceFolder = devices / name;
        if (Attribute(interfaceFolder, "bInterfaceClass") != "07")
            continue;
        const std::string device = name.substr(0, colon);
        const fs::path deviceFolder = devices / device;
        const bool bound = fs::exists(interfaceFolder / "driver", ec);

        auto [it, created] = nodes.try_emplace(device, 0);
        if (created) {
            const std::wstring vid = Upper(Attribute(deviceFolder, "idVendor"));
            const std::wstring pid = Upper(Attribute(deviceFolder, "idProduct"));
            const std::wstring rev = Upper(Attribute(deviceFolder, "bcdDevice"));
            const std::string serial = Attribute(deviceFolder, "serial");
            const std::wstring product = FromUtf8(Attribute(deviceFolder, "product"));
            const std::wstring maker = FromUtf8(Attribute(deviceFolder, "manufacturer"));
            const std::wstring usbId = fmt::format(L"USB\\VID_{}&PID_{}", vid, pid);

            const DevInst node = tree.AddNode(devclass::Usb, bound ? kDnDriverLoaded | kDnStarted : 0);
            it->second = node;
            tree.SetMultiString(node, devpkey::HardwareIds,
                                {fmt::format(L"{}&REV_{}", usbId, rev), usbId});
            tree.SetString(node, devpkey::Name, product.empty() ? L"USB printer" : product);
            tree.SetString(node, devpkey::DeviceDesc,
                           maker.empty() ? product : fmt::format(L"{} {}", maker, product));
            tree.SetString(node, devpkey::InstanceId,
                           fmt::format(L"{}\\{}", usbId, FromUtf8(serial.empty() ? device : serial)));
            tree.SetString(node, devpkey::Parent, FromUtf8(ParentOf(device)));
            tree.SetString(node, devpkey::Class, L"USB");
            // The port path ("1-1.2") is unique on the machine, so two printers of one
            // model with the same (or no) serial number never become one entry.
            tree.SetGuid(node, devpkey::ContainerId,
                         ContainerIdOf(fmt::format("{}:{}:{}@{}", ToUtf8(vid), ToUtf8(pid),
                                                   serial, device)));
            const std::string driver = DriverOf(interfaceFolder);
            if (!driver.empty())
                tree.SetString(node, devpkey::Service, FromUtf8(driver));
            tree.SetBool(node, devpkey::IsPresent, true);
            tree.SetBool(node, devpkey::HasProblem, !bound);
        }
        const std::wstring lp = LpNodeOf(interfaceFolder);
        tree.AddInterface(devclass::UsbPrintInterface, it->second, lp.empty() ? 0 : kSpintActiveFlag, lp);
    }
    return tree;
}

} // namespace orva::common
