// Grouping the device tree's USB, printer and print-queue nodes into one entry
// per physical printer, over a tree described in memory.
#include <gtest/gtest.h>

#include <fmt/xchar.h>

#include "common/model_table.h"
#include "devices/device_enum.h"
#include "sim/simulator.h"
#include "tests/support/sim_printer.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;

namespace {
// Container ids for the tests differ only in Data1, which is n. Nodes built with the same n land
// in the same inventory entry.
GUID Container(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// Every printer node built below carries this driver date, and it shows up in the entry's
// driverText.
const FILETIME kDriverDate{1521470976, 31092419}; // 2024-03-05 06:07:08 UTC

// A device tree with the three kinds of nodes the inventory reads.
struct Tree {
    // The in-memory tree that the inventory code reads through the same interface as a real one.
    MemoryDeviceTree t;

    // Sets the five properties every node kind shares: name, container, instance id, parent id and
    // presence. It returns the node so the builders can end with it.
    DevInst Common(DevInst n, const std::wstring& name, const GUID& container,
                   const std::wstring& instance, const std::wstring& parent, bool present = true) {
        t.SetString(n, devpkey::Name, name);
        t.SetGuid(n, devpkey::ContainerId, container);
        t.SetString(n, devpkey::InstanceId, instance);
        t.SetString(n, devpkey::Parent, parent);
        t.SetBool(n, devpkey::IsPresent, present);
        return n;
    }
    // Adds a USB-class node with status 0x0180200A and a hardware id made from vendor and product.
    // With the default vendor and product 0x0141 the id reads
    // "USB\VID_<vendor>&PID_0141&REV_0100". The print interface is registered with the given flags
    // and path.
    DevInst Usb(uint16_t product, const GUID& container, const std::wstring& instance,
                const std::wstring& path, uint32_t flags = kSpintActive, bool present = true,
                uint16_t vendor = kMakerVendorId) {
        const DevInst n = t.AddNode(devclass::Usb, 0x0180200A);
        t.SetMultiString(n, devpkey::HardwareIds,
                         {fmt::format(L"USB\\VID_{:04X}&PID_{:04X}&REV_0100", vendor, product)});
        t.SetString(n, devpkey::Class, L"USB");
        Common(n, L"USB Printing Support", container, instance, L"USB\\ROOT_HUB30\\4&1", present);
        t.AddInterface(devclass::UsbPrintInterface, n, flags, path);
        return n;
    }
    // The hardware id comes from the model table row, which is dereferenced as found, so the model
    // must have a row. The driver version and date are fixed.
    DevInst Printer(const std::wstring& name, const GUID& container, const std::wstring& instance,
                    const std::wstring& parent, int model = 1) {
        const DevInst n = t.AddNode(devclass::Printer);
        t.SetMultiString(n, devpkey::HardwareIds, {std::wstring(FindModel(model)->hardwareId)});
        t.SetString(n, devpkey::Class, L"Printer");
        t.SetString(n, devpkey::DriverVersion, L"6.1.7600.16385");
        t.SetFileTime(n, devpkey::DriverDate, kDriverDate);
        return Common(n, name, container, instance, parent);
    }
    // The queue's driver model is the row's display name and its manufacturer is maker. Both are
    // needed for a queue to be recognised.
    DevInst Queue(const std::wstring& name, const GUID& container, const std::wstring& instance,
                  const std::wstring& parent, int model = 1, const std::wstring& maker = L"ORVA") {
        const DevInst n = t.AddNode(devclass::PrintQueue);
        t.SetString(n, devpkey::DrvPkgModel, std::wstring(FindModel(model)->displayName));
        t.SetString(n, devpkey::Manufacturer, maker);
        t.SetString(n, devpkey::Class, L"PrintQueue");
        return Common(n, name, container, instance, parent);
    }
    // rescan is passed through; the last test checks what it re-enumerates.
    TmFullDevList All(bool rescan = false) { return Printers::GetAllDevices(t, rescan); }
};

// Records a failure unless there is exactly one entry, then returns the first one.
const FULL_DEV_ENTRY& Only(const TmFullDevList& list) {
    EXPECT_EQ(list.size(), 1u);
    return list.begin()->second;
}
} // namespace

TEST(DeviceEnumTest, OnePrinterWithOneQueueIsOneEntry) {
    Tree tree;
    // The USB node is present and its interface is active, so the entry is online. Its node status
    // 0x0180200A becomes the entry's status.
    tree.Usb(0x0141, Container(1), L"usb\\vid_f0a5&pid_0141\\sn0001", L"\\\\?\\usb#vid_f0a5");
    tree.Printer(L"ORVA Tagmate 750", Container(1), L"USBPRINT\\ORVATagmate_7501B2E\\7&1",
                 L"usb\\vid_f0a5&pid_0141\\sn0001");
    tree.Queue(L"Shipping desk", Container(1), L"SWD\\PRINTENUM\\{Q1}",
               L"USBPRINT\\ORVATAGMATE_7501B2E\\7&1");

    const TmFullDevList list = tree.All();
    const FULL_DEV_ENTRY& e = Only(list);
    EXPECT_EQ(e.model, 1);
    EXPECT_EQ(e.instanceId, L"USB\\VID_F0A5&PID_0141\\SN0001"); // upper-cased
    EXPECT_EQ(e.devicePath, L"\\\\?\\usb#vid_f0a5");
    EXPECT_EQ(e.status, 0x0180200Au);
    EXPECT_TRUE(e.IsOnline());
    ASSERT_EQ(e.printers.size(), 1u);
    EXPECT_EQ(e.PrimaryPrinter(), &e.printers[0]);
    ASSERT_EQ(e.printers[0].queues.size(), 1u); // parent ids compare after upper-casing
    EXPECT_EQ(e.DisplayName(), L"Shipping desk");
    // The driver version followed by the formatted driver date in parentheses.
    EXPECT_EQ(e.driverText, L"6.1.7600.16385 (2024-03-05 06:07:08)");
    EXPECT_TRUE(e.firmwareVersion.empty());
    // Enumeration does not ask the printer, so the firmware stays empty and the row tag stays 0.
    EXPECT_EQ(e.itemId, 0u);
}

TEST(DeviceEnumTest, PartsOfOneContainerMissingOrDuplicated) {
    Tree tree;
    // Unplugged: the interface is not active and the device is not present.
    tree.Usb(0x0142, Container(1), L"USB\\A", L"\\\\?\\a", 0, false);
    // A queue whose printer node is gone.
    tree.Queue(L"Orphan", Container(2), L"SWD\\Q2", L"USBPRINT\\GONE", 5);
    // A network printer: printer node, no USB interface.
    tree.Printer(L"Net printer", Container(3), L"WSD\\P3", L"WSD\\ROOT", 3);
    // Two interfaces in one container: the later one wins.
    tree.Usb(0x0141, Container(4), L"USB\\FIRST", L"\\\\?\\first");
    tree.Usb(0x0141, Container(4), L"USB\\SECOND", L"\\\\?\\second");

    const TmFullDevList list = tree.All();
    // Each of the four containers gives one entry, including those with no USB node at all.
    ASSERT_EQ(list.size(), 4u);

    const FULL_DEV_ENTRY& unplugged = list.at(Container(1));
    EXPECT_FALSE(unplugged.IsOnline());
    EXPECT_EQ(unplugged.DisplayName(), L"ORVA Tagmate 750 Swift"); // no printers: the model's name

    const FULL_DEV_ENTRY& orphan = list.at(Container(2));
    EXPECT_EQ(orphan.model, 5);
    EXPECT_TRUE(orphan.devicePath.empty());
    ASSERT_EQ(orphan.printers.size(), 1u);
    // A queue whose parent printer is missing gets a placeholder printer. Its name is the queue's
    // name plus " (Deleted)", its model and container come from the queue, and the instance id and
    // driver fields stay empty.
    const PRN_DEV_INFO& placeholder = orphan.printers[0].printer;
    EXPECT_EQ(placeholder.name, L"Orphan (Deleted)");
    EXPECT_EQ(placeholder.model, 5);
    EXPECT_TRUE(SameGuid(placeholder.containerId, Container(2)));
    EXPECT_TRUE(placeholder.instanceId.empty());
    EXPECT_TRUE(placeholder.driverVersion.empty());
    ASSERT_EQ(orphan.printers[0].queues.size(), 1u);
    EXPECT_EQ(orphan.DisplayName(), L"Orphan");
    EXPECT_EQ(orphan.driverText, L" (1601-01-01 00:00:00)"); // the placeholder's zero date

    // With no USB node, the entry has no path and no instance id and never counts as online, but
    // it still takes its model and name from the printer node.
    const FULL_DEV_ENTRY& network = list.at(Container(3));
    EXPECT_EQ(network.model, 3);
    EXPECT_TRUE(network.devicePath.empty());
    EXPECT_TRUE(network.instanceId.empty());
    EXPECT_FALSE(network.IsOnline());
    EXPECT_EQ(network.DisplayName(), L"Net printer");

    // The later interface in the same container replaced the first one's path and instance id.
    EXPECT_EQ(list.at(Container(4)).devicePath, L"\\\\?\\second");
    EXPECT_EQ(list.at(Container(4)).instanceId, L"USB\\SECOND");
}

TEST(DeviceEnumTest, QueuesFindTheirPrinterAndNamesFollowTheTree) {
    Tree tree;
    tree.Usb(0x0141, Container(7), L"USB\\DEV", L"\\\\?\\dev");
    // This printer is added first, so it becomes printers[0]. Queues whose parent matches no
    // printer land on it.
    tree.Printer(L"Other printer", Container(7), L"P\\OTHER", L"SWD\\ELSEWHERE");
    tree.Printer(L"Direct printer", Container(7), L"P\\DIRECT", L"USB\\DEV");
    tree.Queue(L"Stray queue", Container(7), L"Q\\STRAY", L"P\\NOBODY"); // -> first printer
    tree.Queue(L"Other copy", Container(7), L"Q\\COPY", L"P\\ELSE");     // -> first printer
    tree.Queue(L"Own queue", Container(7), L"Q\\OWN", L"P\\OTHER");      // -> its parent
    tree.Queue(L"Direct queue", Container(7), L"Q\\DQ", L"P\\DIRECT");

    const TmFullDevList list = tree.All();
    const FULL_DEV_ENTRY& e = Only(list);
    ASSERT_EQ(e.printers.size(), 2u);
    const PRN_ENTRY& other = e.printers[0];
    // Queues keep the order in which they were added to the tree.
    ASSERT_EQ(other.queues.size(), 3u);
    EXPECT_EQ(other.queues[0].name, L"Stray queue");
    EXPECT_EQ(other.queues[1].name, L"Other copy");
    EXPECT_EQ(other.queues[2].name, L"Own queue");
    // A printer shows as its own queue (parent match), not as its first queue.
    EXPECT_EQ(other.DisplayName(), L"Own queue");
    // The printer directly below the USB node is the primary one and names the device.
    EXPECT_EQ(e.PrimaryPrinter(), &e.printers[1]);
    // The device is named by its primary printer, and that printer by the queue whose parent is
    // the printer itself.
    EXPECT_EQ(e.DisplayName(), L"Direct queue");
}

TEST(DeviceEnumTest, PrimaryPrinterAndDisplayNameFallBacks) {
    // A bare entry: no printers, so there is no primary printer.
    FULL_DEV_ENTRY e;
    e.model = 8;
    e.name = L"Own name";
    e.instanceId = L"USB\\DEV";
    EXPECT_EQ(e.PrimaryPrinter(), nullptr);
    EXPECT_EQ(e.DisplayName(), L"ORVA Tagdeck Office 820"); // no printers: the model's name
    e.model = 42; // no row: the entry's own name
    EXPECT_EQ(e.DisplayName(), L"Own name");

    PRN_ENTRY bare, queued;
    bare.printer.name = L"Bare";
    queued.printer.name = L"Queued";
    // The printer's instance id differs from the queue's parent id, so the queue is not its own
    // and the printer falls back to its first queue.
    queued.printer.instanceId = L"P\\Q";
    PQ_DEV_INFO first, own;
    first.name = L"First queue";
    first.parentId = L"P\\ELSE";
    queued.queues = {first};
    EXPECT_EQ(queued.DisplayName(), L"First queue"); // no parent match: the first queue
    // Neither printer's parent is the USB node. PrimaryPrinter then takes the first printer with a
    // queue, while DisplayName takes the first printer.
    e.printers = {bare, queued};
    EXPECT_EQ(e.PrimaryPrinter(), &e.printers[1]); // the first one with a queue
    EXPECT_EQ(e.DisplayName(), L"Bare");           // no printer below the USB node: the first
    e.printers[1].queues.clear();
    // When no printer has a queue, the first printer is primary.
    EXPECT_EQ(e.PrimaryPrinter(), &e.printers[0]);
}

// The entry is built to hold a path, firmware, row tag and name that the update must leave alone.
TEST(DeviceEnumTest, UpdateFromKeepsFirmwareAndRowTag) {
    FULL_DEV_ENTRY kept;
    kept.devicePath = L"\\\\?\\old";
    kept.firmwareVersion = L"1.20 (3/45) X";
    kept.itemId = 77;
    kept.name = L"Kept name";
    kept.driverText = L"old";

    FULL_DEV_ENTRY newer;
    newer.name = L"New name";
    newer.isPresent = true;
    newer.hasProblem = true;
    newer.interfaceFlags = kSpintActive;
    newer.status = 0x400A;
    newer.driverText = L"new";
    newer.printers.resize(2);
    // An explicit copy is passed because UpdateFrom takes an rvalue, and newer is needed again
    // below. Presence, problem flag, interface flags, status, driver text and printers are taken
    // over.
    kept.UpdateFrom(FULL_DEV_ENTRY(newer)); // empty path: the old one stays
    EXPECT_EQ(kept.devicePath, L"\\\\?\\old");
    EXPECT_EQ(kept.firmwareVersion, L"1.20 (3/45) X");
    EXPECT_EQ(kept.itemId, 77u);
    EXPECT_EQ(kept.name, L"Kept name");
    EXPECT_TRUE(kept.IsOnline());
    EXPECT_TRUE(kept.hasProblem);
    EXPECT_EQ(kept.status, 0x400Au);
    EXPECT_EQ(kept.driverText, L"new");
    EXPECT_EQ(kept.printers.size(), 2u);

    // A non-empty path does replace the kept one.
    newer.devicePath = L"\\\\?\\new";
    kept.UpdateFrom(std::move(newer));
    EXPECT_EQ(kept.devicePath, L"\\\\?\\new");
}

TEST(DeviceEnumTest, UnsupportedNodesAreDroppedAndKeysFollowByteOrder) {
    Tree tree;
    tree.Usb(0x0141, Container(0x100), L"USB\\B", L"b");
    tree.Usb(0x0141, Container(0x001), L"USB\\A", L"a");
    // Dropped from the inventory: the node with vendor 0x1234, product 0x0140, and the queue with
    // another manufacturer. So container 9 has no entry.
    tree.Usb(0x0141, Container(9), L"USB\\OTHERVENDOR", L"x", kSpintActive, true, 0x1234);
    tree.Usb(0x0140, Container(9), L"USB\\OTHERPRODUCT", L"y");
    tree.Queue(L"Foreign", Container(9), L"Q\\F", L"", 1, L"Someone else");

    const TmFullDevList list = tree.All();
    ASSERT_EQ(list.size(), 2u);
    // 0x100 is 00 01 00 00 in memory and sorts before 0x001 (01 00 00 00).
    EXPECT_EQ(list.begin()->second.instanceId, L"USB\\B");
    EXPECT_EQ(std::next(list.begin())->second.instanceId, L"USB\\A");
    // Every map key is the container id of the entry stored under it.
    for (const auto& [key, entry] : list)
        EXPECT_TRUE(SameGuid(key, entry.containerId));

    // A node that is not a supported model keeps everything but its flags empty.
    const DevInst foreign = tree.Usb(0x0141, Container(9), L"USB\\C", L"p", kSpintActive, true, 1);
    const USB_DEV_INFO info = ReadUsbInfo(tree.t, foreign, kSpintActive, L"p");
    EXPECT_EQ(info.model, 0);
    EXPECT_TRUE(info.name.empty());
    EXPECT_TRUE(info.devicePath.empty());
    EXPECT_FALSE(info.isPresent);
    EXPECT_EQ(info.status, 0u);
    EXPECT_EQ(info.interfaceFlags, kSpintActive);
}

TEST(DeviceEnumTest, RescanReenumeratesOnlyUsbHubs) {
    Tree tree;
    // Of these nodes only the USB-class node with service "USBHUB" qualifies. USBHUB3, a USB node
    // with no service, and a printer-class node with "usbhub" are all left alone.
    const DevInst hub = tree.t.AddNode(devclass::Usb);
    tree.t.SetString(hub, devpkey::Service, L"USBHUB");
    const DevInst hub3 = tree.t.AddNode(devclass::Usb);
    tree.t.SetString(hub3, devpkey::Service, L"USBHUB3");
    tree.t.AddNode(devclass::Usb); // no service
    const DevInst otherClass = tree.t.AddNode(devclass::Printer);
    tree.t.SetString(otherClass, devpkey::Service, L"usbhub");

    // Without rescan, nothing is re-enumerated.
    tree.All(false);
    EXPECT_TRUE(tree.t.Reenumerated().empty());
    tree.All(true);
    EXPECT_EQ(tree.t.Reenumerated(), std::vector<DevInst>{hub});
}

// The firmware question over the USB stand-in, as the Printers page asks it.
TEST(DeviceEnumTest, QueryFirmwareVersionAsksThePrinterAndNeverThrows) {
    // The simulator reports version numbers 102, 304, 5 and 6 with the text "ABC". The entry
    // formats them as "102.304 (5/6) ABC".
    sim::SimOptions options;
    options.versionText = "ABC";
    options.versionNumbers = {102, 304, 5, 6};
    test::SimPrinter printer(test::Channel::Usb, options);
    FULL_DEV_ENTRY entry;
    entry.model = 1;
    entry.devicePath = printer.Endpoint().address;
    entry.QueryFirmwareVersion();
    EXPECT_EQ(entry.firmwareVersion, L"102.304 (5/6) ABC");

    // A reply one byte short gives COM_ERR rather than a partial version. A single version request
    // shows there was no retry.
    options.shortReplyBytes = 1; // 33 of the 34 bytes come
    test::SimPrinter shortReply(test::Channel::Usb, options);
    entry.devicePath = shortReply.Endpoint().address;
    entry.QueryFirmwareVersion();
    EXPECT_EQ(entry.firmwareVersion, L"COM_ERR");
    EXPECT_EQ(shortReply.sim.stats().versionRequests, 1u);

    // A peer that never answers, like the missing path after it, also ends in COM_ERR without
    // throwing.
    test::DeafStandIn deaf; // takes the request, never answers
    entry.devicePath = common::FromUtf8(deaf.Endpoint());
    entry.QueryFirmwareVersion();
    EXPECT_EQ(entry.firmwareVersion, L"COM_ERR");

    entry.devicePath = L"/nonexistent/tm7xx-no-printer";
    entry.QueryFirmwareVersion();
    EXPECT_EQ(entry.firmwareVersion, L"COM_ERR");
}
