// tm7xx list: in-process over a described tree, and as a separate process on the
// machine's own device tree (a fake sysfs on Linux, SetupAPI under Wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli/list_command.h"
#include "common/model_table.h"
#include "common/text.h"
#include "devices/device_records.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
// Exit code of one RunList call and the full text it wrote to each of its two streams.
struct Captured {
    int exitCode;
    std::string out, err;
};

// Both streams are temporary files read back after the call, and passing the tree makes RunList
// enumerate it rather than the machine's own devices.
Captured List(const std::vector<std::string>& words, IDeviceTree& tree) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code = cli::RunList(words, out, err, &tree);
    return {code, test::ReadAll(out), test::ReadAll(err)};
}

// One USB printer with a printer node and a queue, and a queue left without its printer.
MemoryDeviceTree DeskTree() {
    MemoryDeviceTree t;
    // The container ids group the nodes: the USB node, the printer node and the first queue share
    // c1, while the "Gone" queue alone has c2, so no device stands behind it and the test expects
    // it offline with an empty class.
    const GUID c1{1, 0, 0, {}}, c2{2, 0, 0, {}};
    // The hardware id carries vendor F0A5, which is why the test is skipped when kMakerVendorId is
    // anything else.
    const DevInst usb = t.AddNode(devclass::Usb, 0x0180200A);
    t.SetMultiString(usb, devpkey::HardwareIds, {L"USB\\VID_F0A5&PID_0141&REV_0100"});
    t.SetGuid(usb, devpkey::ContainerId, c1);
    t.SetString(usb, devpkey::InstanceId, L"USB\\VID_F0A5&PID_0141\\SN1");
    t.SetString(usb, devpkey::Class, L"USB");
    t.SetBool(usb, devpkey::IsPresent, true);
    // This interface path leads to nothing, so the firmware query that --firmware adds cannot
    // reach a device, and the test expects COM_ERR on the firmware line.
    t.AddInterface(devclass::UsbPrintInterface, usb, kSpintActive, L"/nonexistent/lp9");
    const DevInst prn = t.AddNode(devclass::Printer);
    t.SetMultiString(prn, devpkey::HardwareIds, {L"USBPRINT\\ORVATagmate_7501B2E"});
    t.SetGuid(prn, devpkey::ContainerId, c1);
    t.SetString(prn, devpkey::Name, L"ORVA Tagmate 750");
    t.SetString(prn, devpkey::Class, L"Printer");
    t.SetString(prn, devpkey::InstanceId, L"USBPRINT\\X\\1");
    // Parent holds the USB node's instance id, and each queue's Parent holds the printer's, which
    // is how the text output nests queue under printer under device.
    t.SetString(prn, devpkey::Parent, L"USB\\VID_F0A5&PID_0141\\SN1");
    t.SetString(prn, devpkey::DriverVersion, L"2.0.1.0");
    // The test expects this driver date printed as 2024-03-05 06:07:08, both in text and in JSON.
    t.SetFileTime(prn, devpkey::DriverDate, FILETIME{1521470976, 31092419});
    // Both queues name the same printer node as parent, so "Gone" also appears in that printer's
    // list, marked Deleted.
    for (const auto& [name, container] : {std::pair{L"Desk \"A\"", c1}, std::pair{L"Gone", c2}}) {
        const DevInst q = t.AddNode(devclass::PrintQueue);
        t.SetString(q, devpkey::DrvPkgModel, L"ORVA Tagmate 750");
        t.SetString(q, devpkey::Manufacturer, L"ORVA");
        t.SetString(q, devpkey::Name, name);
        t.SetString(q, devpkey::Class, L"PrintQueue");
        t.SetGuid(q, devpkey::ContainerId, container);
        t.SetString(q, devpkey::Parent, L"USBPRINT\\X\\1");
    }
    return t;
}
} // namespace

TEST(ListCommandTest, TextAndJsonShowEveryEntryWithItsNodes) {
    if (kMakerVendorId != 0xF0A5)
        GTEST_SKIP() << "the tree is written for the default vendor id";
    MemoryDeviceTree tree = DeskTree();

    // Only this call passes --firmware, so the JSON call below reports firmware as null.
    const Captured text = List({"--firmware"}, tree);
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Desk \"A\"\n  model:        ORVA Tagmate 750 (USB)\n"
                            "  state:        online\n  device path:  /nonexistent/lp9\n"
                            "  container id: {00000001-0000-0000-0000-000000000000}\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  driver:       2.0.1.0 (2024-03-05 06:07:08)\n  firmware:     COM_ERR\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  printers:\n    - ORVA Tagmate 750 (Printer)  USBPRINT\\X\\1\n"
                            "        - Desk \"A\" (PrintQueue)"),
              std::string::npos);
    // The queue whose container has no device has no class to show, hence the empty parentheses
    // after the model.
    EXPECT_NE(text.out.find("Gone\n  model:        ORVA Tagmate 750 ()\n  state:        offline\n"),
              std::string::npos);
    EXPECT_NE(text.out.find("    - Gone (Deleted) ()"), std::string::npos);

    const Captured json = List({"--json"}, tree);
    EXPECT_EQ(json.exitCode, 0);
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_NE(json.out.find(R"("displayName": "Desk \"A\"", "model": 1, "modelName": "ORVA Tagmate 750", "online": true)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("firmware": null)"), std::string::npos); // not asked
    EXPECT_NE(json.out.find(R"("driverDate": "2024-03-05 06:07:08")"), std::string::npos);

    // With no nodes at all, text gives the one-line message and JSON gives an empty array.
    MemoryDeviceTree empty;
    EXPECT_EQ(List({}, empty).out, "No supported printers found.\n");
    EXPECT_EQ(List({"--json"}, empty).out, "[]\n");
}

// The enumeration failing is one error line and exit 1.
TEST(ListCommandTest, DeviceTreeFailureIsOneErrorLine) {
    // Both enumeration calls throw, so RunList fails on its first walk of the tree before any
    // property or status is read.
    class Broken final : public IDeviceTree {
        void ForEachDevice(const GUID&, const DeviceCallback&) override { throw Win32Exception(5); }
        void ForEachInterface(const GUID&, const InterfaceCallback&) override { throw Win32Exception(5); }
        bool GetProperty(DevInst, const DevPropKey&, uint8_t*, uint32_t&) override { return false; }
        uint32_t NodeStatus(DevInst) override { return 0; }
        void Reenumerate(DevInst) override {}
    } broken;
    const Captured r = List({}, broken);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    // rfind with position 0 can only match at the start, so this checks the prefix and lets the
    // error's own text follow it.
    EXPECT_EQ(r.err.rfind("tm7xx list: cannot read the device list: ", 0), 0u) << r.err;
}

TEST(ListCommandTest, RunsOnTheMachinesOwnDevices) {
#if defined(_WIN32)
    // Wine's device tree has no supported printer: an empty list is the answer.
    const test::ChildResult r = test::RunChild(TM7XX_CLI_PATH, {"list", "--rescan", "--firmware"});
    // The child enumerates Wine's real device tree, which holds no supported printer, so exit 0
    // with the empty message is the expected answer.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("No supported printers found."), std::string::npos) << r.output;
#else
    test::TempDir sysfs;
    // The test expects the device path /dev/usb/lp3 for this fake device, whose fields include
    // lp3.
    test::AddFakeUsbDevice(sysfs.path(), {"3-1", "f0a5", "0143", "W1", "Tagmate 7W", "07", true, "lp3"});
    ::setenv("TM7XX_SYSFS_ROOT", sysfs.path().c_str(), 1);
    // The variable is set in this process before RunChild so the child inherits it, and unset
    // right after so later tests are not pointed at this folder.
    const test::ChildResult r = test::RunChild(TM7XX_CLI_PATH, {"list"});
    ::unsetenv("TM7XX_SYSFS_ROOT");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("ORVA Tagmate 7W\n  model:        ORVA Tagmate 7W (USB)\n"
                            "  state:        online\n  device path:  /dev/usb/lp3\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  driver:       usblp (kernel driver)\n"), std::string::npos) << r.output;

    // A root that is not there is an error, not an empty machine.
    ::setenv("TM7XX_SYSFS_ROOT", (sysfs.path() / "typo").c_str(), 1);
    // This root lies under the temporary folder but was never created.
    const test::ChildResult typo = test::RunChild(TM7XX_CLI_PATH, {"list"});
    ::unsetenv("TM7XX_SYSFS_ROOT");
    EXPECT_EQ(typo.exitCode, 1) << typo.output;
    EXPECT_NE(typo.output.find("does not exist"), std::string::npos) << typo.output;
    // A missing root must not be reported as a machine with no printers.
    EXPECT_EQ(typo.output.find("No supported printers found."), std::string::npos) << typo.output;
#endif
}
