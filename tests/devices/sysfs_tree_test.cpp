// The Linux inventory: printer-class USB interfaces read from a sysfs tree.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/exception.h"
#include "devices/device_enum.h"
#include "devices/sysfs_tree.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

// Four fake USB devices. The one with vendor 1234 and the one whose interface class is "03" rather
// than "07" are left out, leaving two entries: one bound with an lp node and one without.
TEST(SysfsTreeTest, PrinterInterfacesOfTheMakerBecomeEntries) {
    test::TempDir root;
    test::AddFakeUsbDevice(root.path(), {"1-1.2", "f0a5", "0141", "SN42", "Tagmate 750", "07", true, "lp0"});
    test::AddFakeUsbDevice(root.path(), {"1-3", "f0a5", "0252", "", "Tagdeck 840", "07", false, ""});
    test::AddFakeUsbDevice(root.path(), {"1-2", "1234", "0141", "X", "Other maker", "07", true, "lp1"});
    test::AddFakeUsbDevice(root.path(), {"1-4", "f0a5", "0141", "HID", "Not a printer", "03", true, ""});

    MemoryDeviceTree tree = LoadSysfsDeviceTree(root.path());
    const TmFullDevList list = Printers::GetAllDevices(tree, true);
    ASSERT_EQ(list.size(), 2u);
    const FULL_DEV_ENTRY* online = nullptr;
    const FULL_DEV_ENTRY* offline = nullptr;
    for (const auto& [key, e] : list)
        (e.model == 1 ? online : offline) = &e;
    ASSERT_TRUE(online && offline);

    EXPECT_EQ(online->devicePath, L"/dev/usb/lp0");
    EXPECT_TRUE(online->IsOnline());
    EXPECT_FALSE(online->hasProblem);
    // The instance id is built from the upper-cased vendor and product ids followed by the serial
    // number.
    EXPECT_EQ(online->instanceId, L"USB\\VID_F0A5&PID_0141\\SN42");
    // The parent of port "1-1.2" is "1-1", the part before the last dot.
    EXPECT_EQ(online->parentId, L"1-1");
    EXPECT_EQ(online->name, L"Tagmate 750");
    EXPECT_EQ(online->className, L"USB");
    EXPECT_TRUE(online->printers.empty());
    EXPECT_EQ(online->DisplayName(), L"ORVA Tagmate 750");
#if !defined(_WIN32)
    EXPECT_EQ(online->service, L"usblp"); // the kernel driver bound to the interface
#endif

    // Known to the kernel but without usblp: listed, offline, with no path.
    EXPECT_EQ(offline->model, 9);
    EXPECT_FALSE(offline->IsOnline());
    EXPECT_TRUE(offline->hasProblem);
    EXPECT_TRUE(offline->devicePath.empty());
    // Without a serial number the port name "1-3" stands in its place, and a port straight on the
    // bus gets "USB1" as parent.
    EXPECT_EQ(offline->instanceId, L"USB\\VID_F0A5&PID_0252\\1-3"); // no serial: the port
    EXPECT_EQ(offline->parentId, L"USB1");
    EXPECT_FALSE(SameGuid(online->containerId, offline->containerId));

    // Reading again gives the same container ids (they key the Printers page's rows).
    MemoryDeviceTree again = LoadSysfsDeviceTree(root.path());
    // A second read must produce the same container id, found here exactly once.
    EXPECT_EQ(Printers::GetAllDevices(again, false).count(online->containerId), 1u);
}

// Same serial twice and no serial twice: the four entries must stay apart, shown by four distinct
// device paths.
TEST(SysfsTreeTest, TwinPrintersStayTwoEntries) {
    // Two of one model with the same serial number, two with none: four printers.
    test::TempDir root;
    test::AddFakeUsbDevice(root.path(), {"1-1", "f0a5", "0141", "SN42", "Tagmate 750", "07", true, "lp0"});
    test::AddFakeUsbDevice(root.path(), {"1-2", "f0a5", "0141", "SN42", "Tagmate 750", "07", true, "lp1"});
    test::AddFakeUsbDevice(root.path(), {"2-1", "f0a5", "0141", "", "Tagmate 750", "07", true, "lp2"});
    test::AddFakeUsbDevice(root.path(), {"2-2", "f0a5", "0141", "", "Tagmate 750", "07", true, "lp3"});
    MemoryDeviceTree tree = LoadSysfsDeviceTree(root.path());
    const TmFullDevList list = Printers::GetAllDevices(tree, false);
    std::set<std::wstring> paths;
    for (const auto& [key, e] : list)
        paths.insert(e.devicePath);
    EXPECT_EQ(paths, (std::set<std::wstring>{L"/dev/usb/lp0", L"/dev/usb/lp1", L"/dev/usb/lp2",
                                             L"/dev/usb/lp3"}));
}

// A root without bus/usb/devices reads as an empty tree, while a root that does not exist throws
// with a message naming the path.
TEST(SysfsTreeTest, MissingRootIsAnErrorAndAMissingBusAnEmptyTree) {
    test::TempDir root;
    MemoryDeviceTree tree = LoadSysfsDeviceTree(root.path()); // no bus/usb/devices in it
    EXPECT_EQ(tree.NodeCount(), 0u);
    EXPECT_TRUE(Printers::GetAllDevices(tree, false).empty());
    try {
        LoadSysfsDeviceTree(root.path() / "nothing-here");
        FAIL() << "a missing root was read as an empty machine";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The sysfs folder " + (root.path() / "nothing-here").string() + " does not exist");
    }
}
