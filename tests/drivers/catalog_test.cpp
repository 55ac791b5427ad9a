// The driver catalog's filters and readers against the fake system.
#include <gtest/gtest.h>

#include <cstring>

#include "common/exception.h"
#include "common/text.h"
#include "devices/device_tree.h"
#include "drivers/driver_catalog.h"
#include "tests/drivers/fake_driver_system.h"

using namespace orva::common;
using orva::test::FakeDriverSystem;

namespace {
// Copies an object's raw bytes, such as a GUID's 16, into the form a store property holds.
std::vector<uint8_t> Bytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// A device object of the store with the properties the filter reads.
FakeDriverSystem::StoreObject& AddDevice(FakeDriverSystem& sys, const std::wstring& name,
                                         const GUID* cls, const std::wstring& provider,
                                         const std::wstring& matching) {
    // The class property is only set when cls is given, so a null class leaves the filter with no
    // class to read. The instance id and INF path come from name, which lets the test tell its
    // results apart.
    sys.storeObjects.push_back({drvstore::kDeviceObject, name, {}});
    auto& o = sys.storeObjects.back();
    if (cls)
        sys.SetStoreBytes(o, drvstore::DeviceClassGuid, Bytes(cls, sizeof *cls));
    sys.SetStoreString(o, drvstore::DeviceDriverProvider, provider);
    sys.SetStoreString(o, drvstore::DeviceMatchingDeviceId, matching);
    sys.SetStoreString(o, drvstore::DeviceDriverInfPath, name + L".inf");
    sys.SetStoreString(o, drvstore::DeviceInstanceId, L"USBPRINT\\" + name + L"\\1");
    return o;
}

// Sets the three keys the package filter reads: 13 is the class, 12 the provider and 3 the
// original INF name, as the expected fields below bear out.
FakeDriverSystem::StoreObject& AddPackage(FakeDriverSystem& sys, const std::wstring& name,
                                          const GUID& cls, const std::wstring& provider,
                                          const std::wstring& originalInf) {
    sys.storeObjects.push_back({drvstore::kPackageObject, name, {}});
    auto& o = sys.storeObjects.back();
    sys.SetStoreBytes(o, drvstore::PackageKey(13), Bytes(&cls, sizeof cls));
    sys.SetStoreString(o, drvstore::PackageKey(12), provider);
    sys.SetStoreString(o, drvstore::PackageKey(3), originalInf);
    return o;
}
} // namespace

TEST(CatalogTest, SpoolerDriverIsTheMakersByItsHardwareIdInAnyCase) {
    // The hardware id must match in full but in any case: one character short or one trailing
    // blank is refused.
    EXPECT_TRUE(IsSupportedSpoolerDriver(L"usbprint\\orvatagmate_750_4c19"));
    EXPECT_TRUE(IsSupportedSpoolerDriver(L"USBPRINT\\ORVATagdeck_840B6E0"));
    EXPECT_FALSE(IsSupportedSpoolerDriver(L""));
    EXPECT_FALSE(IsSupportedSpoolerDriver(L"USBPRINT\\ORVATagmate_750_4C1")); // one short
    EXPECT_FALSE(IsSupportedSpoolerDriver(L"USBPRINT\\ORVATagmate_750_4C19 "));
}

TEST(CatalogTest, DriverStoreDevicesAreThePrinterClassMakerAndModelOnes) {
    FakeDriverSystem sys;
    AddDevice(sys, L"good", &devclass::Printer, L"ORVA", L"USBPRINT\\ORVATagmate_7W9D03");
    AddDevice(sys, L"noclass", nullptr, L"ORVA", L"USBPRINT\\ORVATagmate_7W9D03");
    AddDevice(sys, L"usbclass", &devclass::Usb, L"ORVA", L"USBPRINT\\ORVATagmate_7W9D03");
    AddDevice(sys, L"other", &devclass::Printer, L"ORVA Ltd", L"USBPRINT\\ORVATagmate_7W9D03");
    AddDevice(sys, L"unknown", &devclass::Printer, L"ORVA", L"USBPRINT\\ORVATagmate_7W9D04");
    AddDevice(sys, L"lower", &devclass::Printer, L"orva", L"usbprint\\orvatagdeck_820a3f1");
    // Kept are devices with the printer class GUID, a provider equal to the maker's name in any
    // case, and a known matching id. "noclass", "usbclass", "other" and the "7W9D04" id drop out,
    // and the order of the store is kept.
    const std::vector<DRVSTORE_DEVICE> devices = GetDriverStoreDevices(sys);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].matchingDeviceId, L"USBPRINT\\ORVATagmate_7W9D03");
    EXPECT_EQ(devices[0].infPath, L"good.inf");
    EXPECT_EQ(devices[0].instanceId, L"USBPRINT\\good\\1");
    EXPECT_EQ(devices[1].infPath, L"lower.inf");
}

TEST(CatalogTest, DriverStorePackagesNeedPrinterClassMakerAndTm7xxInf) {
    FakeDriverSystem sys;
    auto& good = AddPackage(sys, L"pkg1", devclass::Printer, L"ORVA", L"orva_Tm7Xx.inf");
    const FILETIME installed{1521470976, 31092419}; // 2024-03-05 06:07:08
    const uint64_t version = (3ull << 48) | (1ull << 32) | (0ull << 16) | 7ull;
    sys.SetStoreString(good, drvstore::PackageKey(32), L"ORVA TM7xx driver");
    sys.SetStoreString(good, drvstore::PackageKey(7), L"Test signer");
    sys.SetStoreString(good, drvstore::PackageKey(37), L"tm7xx.cat");
    sys.SetStoreString(good, drvstore::PackageKey(2), L"oem7.inf");
    sys.SetStoreString(good, drvstore::PackageKey(4), L"C:\\drivers\\tm7xx");
    sys.SetStoreBytes(good, drvstore::PackageKey(26), Bytes(&installed, 8));
    sys.SetStoreBytes(good, drvstore::PackageKey(15), Bytes(&version, 8));
    AddPackage(sys, L"pkg2", devclass::Printer, L"ORVA", L"orva_labels.inf");
    AddPackage(sys, L"pkg3", devclass::Printer, L"Contoso", L"tm7xx.inf");
    AddPackage(sys, L"pkg4", devclass::Usb, L"ORVA", L"tm7xx.inf");
    // The provider is the maker's whole name, not a name that contains it.
    AddPackage(sys, L"pkg5", devclass::Printer, L"ORVA Labs", L"tm7xx.inf");
    AddPackage(sys, L"pkg6", devclass::Printer, L"Not ORVA", L"tm7xx.inf");

    // Only pkg1 passes. pkg2's INF lacks "tm7xx", pkg3 has another provider, pkg4 the USB class,
    // and pkg5 and pkg6 a provider that merely contains the maker's name. pkg1's "orva_Tm7Xx.inf"
    // shows the INF check ignores case.
    const std::vector<DRVSTORE_PACKAGE> packages = GetDriverStorePackages(sys);
    ASSERT_EQ(packages.size(), 1u);
    const DRVSTORE_PACKAGE& p = packages[0];
    EXPECT_EQ(p.packageName, L"ORVA TM7xx driver");
    EXPECT_EQ(p.signedBy, L"Test signer");
    EXPECT_EQ(p.catalogFile, L"tm7xx.cat");
    EXPECT_EQ(p.infName, L"oem7.inf");
    EXPECT_EQ(p.originalInf, L"orva_Tm7Xx.inf");
    EXPECT_EQ(p.installedFrom, L"C:\\drivers\\tm7xx");
    EXPECT_EQ(p.installDateText, L"2024-03-05 06:07:08");
    // No driver date property was set, so the zero FILETIME is printed as the start of its epoch.
    EXPECT_EQ(p.driverDateText, L"1601-01-01 00:00:00"); // absent: zero
    EXPECT_EQ(p.driverVersionText, L"3.1.0.7");
}

TEST(CatalogTest, DriverStoreFailures) {
    { // A property of the wrong size fails the whole list.
        FakeDriverSystem sys;
        auto& p = AddPackage(sys, L"pkg1", devclass::Printer, L"ORVA", L"tm7xx.inf");
        // Six bytes where key 14's type needs another size makes the whole listing throw, not just
        // skip the package.
        sys.SetStoreBytes(p, drvstore::PackageKey(14), std::vector<uint8_t>(6, 1));
        try {
            GetDriverStorePackages(sys);
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Buffer size does not match type size");
        }
        auto& d = AddDevice(sys, L"dev", nullptr, L"ORVA", L"x");
        // A 15-byte class GUID, one short of 16, likewise fails the device listing.
        sys.SetStoreBytes(d, drvstore::DeviceClassGuid, std::vector<uint8_t>(15, 0));
        EXPECT_THROW(GetDriverStoreDevices(sys), Exception);
    }
    { // A library that does not load, and a refused enumeration.
        FakeDriverSystem sys;
        // A store library that does not load surfaces as a Win32Exception carrying the load error,
        // from both readers.
        sys.storeLoadError = winerror::ModNotFound;
        try {
            GetDriverStoreDevices(sys);
            ADD_FAILURE();
        } catch (const Win32Exception& e) {
            EXPECT_EQ(e.code(), winerror::ModNotFound);
        }
        EXPECT_THROW(GetDriverStorePackages(sys), Win32Exception);
        sys.storeLoadError = 0;
        sys.storeEnumPackagesError = winerror::AccessDenied;
        EXPECT_THROW(GetDriverStorePackages(sys), Win32Exception);
    }
    { // A missing property is empty; any other refusal is an error.
        FakeDriverSystem sys;
        AddDevice(sys, L"dev", nullptr, L"ORVA", L"x");
        // An unset property on an existing object comes back empty, while an object that does not
        // exist throws.
        EXPECT_TRUE(
            GetDriverStoreProperty(sys, drvstore::kDeviceObject, L"dev", drvstore::PackageKey(99))
                .empty());
        EXPECT_THROW(GetDriverStoreProperty(sys, drvstore::kDeviceObject, L"nosuch",
                                            drvstore::DeviceClassGuid),
                     Win32Exception);
    }
}

TEST(CatalogTest, DriverStoreValueSizes) {
    // Strings are read as 16-bit characters: a single byte gives nothing, and trailing NUL
    // characters are dropped, so {'A',0,'B',0,0,0} gives "AB". An empty value reads as a zero
    // value of each type, but a value of the wrong size throws.
    EXPECT_EQ(DriverStoreString({}), L"");
    EXPECT_EQ(DriverStoreString({'A'}), L"");
    EXPECT_EQ(DriverStoreString({'A', 0, 'B', 0, 0, 0}), L"AB");
    EXPECT_TRUE(SameGuid(DriverStoreGuid({}), GUID{}));
    EXPECT_EQ(DriverStoreUInt64({}), 0u);
    EXPECT_THROW(DriverStoreUInt64(std::vector<uint8_t>(4)), Exception);
    EXPECT_THROW(DriverStoreFileTime(std::vector<uint8_t>(16)), Exception);
    EXPECT_THROW(DriverStoreGuid(std::vector<uint8_t>(8)), Exception);
}

TEST(CatalogTest, PnpUtilCommandLinesQuoteEveryValue) {
    FakeDriverSystem sys;
    // Every value is quoted. The delete's true flag adds /f and the remove's true flag adds
    // /subtree; with false the remove line still ends in a blank after the quote.
    PnpUtilDeleteDriver(sys, L"oem12.inf", true);
    PnpUtilDeleteDriver(sys, L"oem 13.inf", false);
    PnpUtilRemoveDevice(sys, L"USBPRINT\\ORVATAGMATE_7W9D03\\7&1A2B&0&USB001", true);
    PnpUtilRemoveDevice(sys, L"ROOT\\X\\", false);
    const std::wstring tool = L"\"C:\\windows\\system32\\pnputil.exe\"";
    EXPECT_EQ(sys.CallsStartingWith(L"RunCommand"),
              (std::vector<std::wstring>{
                  L"RunCommand " + tool + L" /d \"oem12.inf\" /f",
                  L"RunCommand " + tool + L" /d \"oem 13.inf\"",
                  L"RunCommand " + tool +
                      L" /remove-device \"USBPRINT\\ORVATAGMATE_7W9D03\\7&1A2B&0&USB001\" /subtree",
                  // A trailing backslash is doubled so it cannot escape the closing quote.
                  L"RunCommand " + tool + L" /remove-device \"ROOT\\X\\\\\" ",
              }));

    sys.calls.clear();
    // A quote or an embedded NUL in a value is refused with an exception before the tool is run,
    // so no call is recorded.
    EXPECT_THROW(PnpUtilDeleteDriver(sys, L"oem1.inf\" /add-driver x.inf \"", true), Exception);
    EXPECT_THROW(PnpUtilRemoveDevice(sys, L"ROOT\\\"X", true), Exception);
    EXPECT_THROW(PnpUtilRemoveDevice(sys, std::wstring(L"A\0B", 3), true), Exception);
    EXPECT_TRUE(sys.calls.empty()) << "a refused value must not run the tool";
}

TEST(CatalogTest, DriverDllVersionAndFolders) {
    FakeDriverSystem sys;
    const DriverFolders folders = GetDriverFolders(sys);
    EXPECT_EQ(folders.systemFolder, L"C:\\windows\\system32");
    EXPECT_EQ(folders.spoolerCacheFolder, L"C:\\spool\\drivers\\x64\\3");
    // The system folder holds neither DLL yet, so the version reads "Not found".
    EXPECT_EQ(DriverDllVersion(sys, folders.systemFolder), L"Not found");

    sys.files.insert(L"C:\\windows\\system32\\TM7XXMON.DLL");
    EXPECT_EQ(DriverDllVersion(sys, folders.systemFolder), L"0.0.0.0"); // no version resource
    // Each 32-bit word holds two parts, high half first: 0x00030001 and 0x00020009 give 3.1.2.9.
    // The folder's trailing backslash is not doubled when joined.
    sys.productVersions[L"C:\\windows\\system32\\TM7XXMON.DLL"] = {0x00030001, 0x00020009};
    EXPECT_EQ(DriverDllVersion(sys, L"C:\\windows\\system32\\"), L"3.1.2.9");
    sys.files.insert(L"C:\\windows\\system32\\TM7XX.DLL");
    sys.productVersions[L"C:\\windows\\system32\\TM7XX.DLL"] = {0x00040000, 0x00000001};
    // Once TM7XX.DLL exists, its version is reported instead of TM7XXMON.DLL's.
    EXPECT_EQ(DriverDllVersion(sys, folders.systemFolder), L"4.0.0.1");

    // A folder that is not absolute names nothing, even when the current
    // folder holds the DLL.
    sys.files.insert(L"TM7XX.DLL");
    sys.productVersions[L"TM7XX.DLL"] = {0x00050000, 0};
    // A relative TM7XX.DLL exists in the fake system, yet each non-absolute folder still gives
    // "Not found".
    for (const wchar_t* folder : {L"", L"3", L"C:", L"C:drivers", L"\\\\", L"\\x"})
        EXPECT_EQ(DriverDllVersion(sys, folder), L"Not found") << ToUtf8(folder);
    for (const wchar_t* folder : {L"C:\\", L"d:/x", L"\\\\server\\share"})
        EXPECT_TRUE(IsAbsoluteFolder(folder)) << ToUtf8(folder);

    // A separator is only added when the folder does not already end in one, and either slash
    // counts.
    EXPECT_EQ(JoinPath(L"C:\\a/", L"b"), L"C:\\a/b");
    EXPECT_EQ(JoinPath(L"C:\\a", L"b"), L"C:\\a\\b");
    // The 64-bit value is split into four 16-bit parts, high part first.
    EXPECT_EQ(FourPartVersion(0x0001000200030004ull), L"1.2.3.4");
}
