// The SetupAPI device tree on the real system (Wine's): sets open and walk
// without errors, and nodes registered with a printer's properties are found,
// read and grouped by the inventory.
#include <gtest/gtest.h>

#include <windows.h>

#include <setupapi.h>

#include "common/model_table.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "devices/device_properties.h"
#include "devices/setup_api.h"

using namespace orva::common;

// Every inventory class is walked, and each entry must report the class it was asked for. Only the
// failures are checked. The counts are recorded as test properties, so a Wine tree with no such
// devices still passes.
TEST(DeviceTreeWin32Test, EveryInventorySetOpensAndWalks) {
    for (const GUID* cls : {&devclass::Usb, &devclass::Printer, &devclass::PrintQueue}) {
        DeviceInfoSet set = GetClassDevs(*cls, 0);
        size_t seen = 0;
        ForEachDevice(set, [&](const DEVINFO_ENTRY& e) {
            EXPECT_TRUE(SameGuid(e.classGuid, *cls));
            ++seen;
            return true;
        });
        RecordProperty("devices of " + ToUtf8(GuidText(*cls)), static_cast<int>(seen));
    }
    // With DIGCF_DEVICEINTERFACE the GUID is read as a device interface class rather than a setup
    // class. That is why this set is walked with ForEachInterface.
    DeviceInfoSet interfaces = GetClassDevs(devclass::UsbPrintInterface, DIGCF_DEVICEINTERFACE);
    ForEachInterface(interfaces, devclass::UsbPrintInterface,
                     [](const DevInfoData&, const IfaceInfoData&, std::wstring_view path) {
                         EXPECT_FALSE(path.empty());
                         return true;
                     });
    EXPECT_NO_THROW(Printers::GetAllDevices(true));
}

// Registers device nodes of our own in the system's device tree (Wine keeps them
// in the prefix's registry) with the properties a printer's nodes carry, and
// removes them again. Wine serves only stored properties, so every property the
// inventory reads is written here.
extern "C" WINBOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*,
                                                    DEVPROPTYPE, const BYTE*, DWORD, DWORD);
namespace {
// Nodes made with DICD_GENERATE_ID under this name get instance ids starting with ROOT\TM7XXTEST,
// which is the prefix RemoveTestNodes matches.
constexpr wchar_t kTestEnumerator[] = L"TM7XXTEST";

void RemoveTestNodes() {
    // The set has no class filter and no DIGCF_PRESENT, so nodes that are not present are
    // enumerated too.
    HDEVINFO all = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    // The loop ends at the first index SetupDiEnumDeviceInfo rejects, which is past the last node.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(all, i, &d); ++i) {
        wchar_t id[512] = {};
        SetupDiGetDeviceInstanceIdW(all, &d, id, 512, nullptr);
        // rfind with position 0 only matches at the start, so this is a prefix test.
        if (std::wstring_view(id).rfind(L"ROOT\\TM7XXTEST", 0) == 0)
            SetupDiRemoveDevice(all, &d);
    }
    SetupDiDestroyDeviceInfoList(all);
}

class TestNodes {
public:
    // Leftovers from an earlier run are cleared first. Otherwise their container and ids could add
    // extra nodes to what the inventory groups.
    TestNodes() { RemoveTestNodes(); }
    // The list handle is released before a fresh all-class enumeration removes the nodes by their
    // id prefix.
    ~TestNodes() {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
        RemoveTestNodes();
    }

    // A new node of the class; returns its instance id.
    std::wstring Add(const GUID& cls) {
        // The list is created on the first Add, and every later node shares it, because each
        // node's data in nodes_ is only usable with set_.
        if (set_ == INVALID_HANDLE_VALUE)
            set_ = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        EXPECT_TRUE(SetupDiCreateDeviceInfoW(set_, kTestEnumerator, &cls, nullptr, nullptr,
                                             DICD_GENERATE_ID, &d));
        // Registering the node stores it in the system tree, so the separate sets the inventory
        // opens can see it.
        EXPECT_TRUE(SetupDiRegisterDeviceInfo(set_, &d, 0, nullptr, nullptr, nullptr));
        wchar_t id[512] = {};
        SetupDiGetDeviceInstanceIdW(set_, &d, id, 512, nullptr);
        // Every setter writes to nodes_.back(). Properties therefore belong to the most recently
        // added node, and the call order in the test decides which node gets them.
        nodes_.push_back(d);
        Set(DEVPROP_TYPE_STRING, devpkey::InstanceId, Utf16z(id));
        return id;
    }
    void String(const DevPropKey& key, const std::wstring& text) {
        Set(DEVPROP_TYPE_STRING, key, Utf16z(text));
    }
    void List(const DevPropKey& key, const std::wstring& item) {
        // A string list is a series of NUL-terminated items ending in one more NUL. For example,
        // "A" is sent as A, NUL, NUL.
        Set(DEVPROP_TYPE_STRING_LIST, key, Utf16z(item) + std::wstring(1, L'\0'));
    }
    void Guid(const DevPropKey& key, const GUID& g) {
        // A GUID is 16 bytes, which is 8 wchar_t on Windows. Its raw bytes ride in the wstring
        // unchanged.
        Set(DEVPROP_TYPE_GUID, key, std::wstring(reinterpret_cast<const wchar_t*>(&g), 8));
    }
    void Bool(const DevPropKey& key, bool value) {
        const DEVPROP_BOOLEAN b = value ? DEVPROP_TRUE : DEVPROP_FALSE;
        SetBytes(DEVPROP_TYPE_BOOLEAN, key, reinterpret_cast<const BYTE*>(&b), sizeof b);
    }
    void FileTime(const DevPropKey& key, const FILETIME& t) {
        SetBytes(DEVPROP_TYPE_FILETIME, key, reinterpret_cast<const BYTE*>(&t), sizeof t);
    }
    // A USB print interface on the last node.
    void Interface() {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        EXPECT_TRUE(SetupDiCreateDeviceInterfaceW(set_, &nodes_.back(), &devclass::UsbPrintInterface,
                                                  nullptr, 0, &iface))
            << GetLastError();
    }

private:
    // The terminator is appended explicitly because size() excludes the implicit one, and the
    // property must include it.
    static std::wstring Utf16z(const std::wstring& s) { return s + L'\0'; }
    void Set(DEVPROPTYPE type, const DevPropKey& key, const std::wstring& bytes) {
        // The size is given in bytes. For example, "USB" plus its NUL is 4 wchar_t, which is 8
        // bytes.
        SetBytes(type, key, reinterpret_cast<const BYTE*>(bytes.data()),
                 static_cast<DWORD>(bytes.size() * sizeof(wchar_t)));
    }
    void SetBytes(DEVPROPTYPE type, const DevPropKey& key, const BYTE* data, DWORD size) {
        const DEVPROPKEY k{key.fmtid, key.pid};
        EXPECT_TRUE(SetupDiSetDevicePropertyW(set_, &nodes_.back(), &k, type, data, size, 0))
            << GetLastError();
    }

    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    std::vector<SP_DEVINFO_DATA> nodes_;
};
} // namespace

// All three nodes carry the same container id. The printer names the USB node as its parent and
// the queue names the printer, so the inventory should fold them into one entry keyed by the
// container.
TEST(DeviceTreeWin32Test, RegisteredPrinterNodesGroupIntoOneEntry) {
    const GUID container{0x7E57C0DE, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    TestNodes nodes;
    const std::wstring usb = nodes.Add(devclass::Usb);
    nodes.List(devpkey::HardwareIds, L"USB\\VID_F0A5&PID_0144&REV_0100");
    nodes.Guid(devpkey::ContainerId, container);
    nodes.Bool(devpkey::IsPresent, true);
    nodes.String(devpkey::Name, L"USB Printing Support");
    nodes.String(devpkey::Class, L"USB");
    nodes.Interface();

    const std::wstring printer = nodes.Add(devclass::Printer);
    nodes.List(devpkey::HardwareIds, L"USBPRINT\\ORVATagmate_750_E6A7");
    nodes.Guid(devpkey::ContainerId, container);
    nodes.String(devpkey::Name, L"ORVA Tagmate 750 Dual Swift");
    nodes.String(devpkey::Parent, usb);
    nodes.String(devpkey::DriverVersion, L"3.1.0.7");
    nodes.FileTime(devpkey::DriverDate, FILETIME{1521470976, 31092419});

    nodes.Add(devclass::PrintQueue);
    nodes.String(devpkey::DrvPkgModel, L"ORVA Tagmate 750 Dual Swift");
    nodes.String(devpkey::Manufacturer, L"ORVA");
    nodes.String(devpkey::Name, L"Dispatch");
    nodes.Guid(devpkey::ContainerId, container);
    nodes.String(devpkey::Parent, printer);

    // The hardware ids above spell vendor F0A5, so a build with another vendor id would not match
    // them. The fixture still removes the nodes when the test skips.
    if (kMakerVendorId != 0xF0A5)
        GTEST_SKIP() << "the nodes are written for the default vendor id";
    const TmFullDevList list = Printers::GetAllDevices(false);
    ASSERT_EQ(list.count(container), 1u);
    const FULL_DEV_ENTRY& e = list.at(container);
    EXPECT_EQ(e.model, 4);
    EXPECT_EQ(e.instanceId, usb);
    EXPECT_EQ(e.devicePath.rfind(L"\\\\?\\", 0), 0u) << ToUtf8(e.devicePath);
    EXPECT_FALSE(e.IsOnline()); // no driver started the interface
    EXPECT_TRUE(e.isPresent);
    ASSERT_EQ(e.printers.size(), 1u);
    EXPECT_EQ(e.printers[0].printer.instanceId, printer);
    ASSERT_EQ(e.printers[0].queues.size(), 1u);
    // The display name comes from the queue node's Name, not from the printer's.
    EXPECT_EQ(e.DisplayName(), L"Dispatch");
    // The expected text joins the DriverVersion string with the DriverDate written to the printer
    // node.
    EXPECT_EQ(e.driverText, L"3.1.0.7 (2024-03-05 06:07:08)");

    // A node handle that does not exist reads as nothing, without failing.
    auto tree = OpenSystemDeviceTree();
    // Reads of a missing node give an empty optional, false or 0 instead of throwing.
    EXPECT_EQ(ReadStringProperty(*tree, 0xFFFFFF, devpkey::InstanceId), std::nullopt);
    EXPECT_FALSE(ReadBoolProperty(*tree, 0xFFFFFF, devpkey::IsPresent));
    EXPECT_EQ(tree->NodeStatus(0xFFFFFF), 0u);
}
