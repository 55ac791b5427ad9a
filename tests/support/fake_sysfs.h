// A small sysfs tree in a folder, as the Linux kernel shows USB devices and their
// interfaces under bus/usb/devices.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace orva::test {

struct FakeUsbDevice {
    std::string name;           // "1-1"
    std::string vendor, product; // "f0a5", "0141"
    std::string serial;
    std::string productText = "Label printer";
    std::string interfaceClass = "07"; // printer
    bool driverBound = true;
    std::string lpNode; // "lp0"; empty: none
    std::string driver = "usblp"; // the kernel driver the interface is bound to
};

inline void WriteSysfsAttribute(const std::filesystem::path& file, const std::string& value) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << value << "\n";
}

inline void AddFakeUsbDevice(const std::filesystem::path& root, const FakeUsbDevice& d) {
    const auto devices = root / "bus" / "usb" / "devices";
    const auto dev = devices / d.name;
    WriteSysfsAttribute(dev / "idVendor", d.vendor);
    WriteSysfsAttribute(dev / "idProduct", d.product);
    WriteSysfsAttribute(dev / "bcdDevice", "0100");
    WriteSysfsAttribute(dev / "manufacturer", "ORVA");
    WriteSysfsAttribute(dev / "product", d.productText);
    if (!d.serial.empty())
        WriteSysfsAttribute(dev / "serial", d.serial);
    const auto iface = devices / (d.name + ":1.0");
    WriteSysfsAttribute(iface / "bInterfaceClass", d.interfaceClass);
    if (d.driverBound) {
        // As the kernel shows it: a link into the bus's drivers.
        const auto driver = root / "bus" / "usb" / "drivers" / d.driver;
        std::filesystem::create_directories(driver);
        std::error_code ec;
        std::filesystem::create_symlink(driver, iface / "driver", ec);
        if (ec) // a file system without links: bound, driver unnamed
            std::filesystem::create_directories(iface / "driver");
    }
    if (!d.lpNode.empty())
        std::filesystem::create_directories(iface / "usbmisc" / d.lpNode);
}

} // namespace orva::test
