/*
 * Reads typed values out of device-node properties through IDeviceTree and uses them to map a node
 * to a model number from ModelTable. Strings take two calls, a size probe and then a read, and are
 * decoded from little-endian UTF-16; fixed-size values are accepted only at their exact size. Each
 * Identify function tries its sources in a fixed order and returns the first model found: USB
 * owners by vendor and product id, printer nodes by hardware ids, matching id and then
 * descriptions, queues by driver model name checked against the maker name.
 */
#include "devices/device_properties.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/model_table.h"
#include "common/text.h"

namespace orva::common {

std::optional<std::wstring> ReadStringProperty(IDeviceTree& tree, DevInst node,
                                               const DevPropKey& key) {
    uint32_t size = 0;
    // The result of the probe is ignored; only the size it leaves behind sizes the buffer.
    tree.GetProperty(node, key, nullptr, size); // learns the size only
    // Strings are UTF-16: a whole number of units, never more than was allocated.
    std::u16string units(size / 2, u'\0');
    uint32_t bytes = static_cast<uint32_t>(units.size() * 2);
    std::vector<uint8_t> raw(bytes);
    // A zero-length property also returns nullopt, so callers never see an engaged empty value
    // from here.
    if (!tree.GetProperty(node, key, raw.data(), bytes) || bytes == 0)
        return std::nullopt;
    const size_t count = std::min<size_t>(units.size(), bytes / 2);
    for (size_t i = 0; i < count; ++i)
        units[i] = static_cast<char16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    units.resize(count);
    // All trailing NULs go, so a list stored as "A\0B\0\0" comes back as "A\0B".
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    return FromUtf16(units);
}

namespace {
// Reads a fixed-size property; true only when it is exactly that size.
bool ReadExactly(IDeviceTree& tree, DevInst node, const DevPropKey& key, void* out, uint32_t want) {
    std::vector<uint8_t> raw(want);
    uint32_t size = want;
    // Rejects a failed read and any size other than the one asked for.
    if (!tree.GetProperty(node, key, raw.data(), size) || size != want)
        return false;
    std::memcpy(out, raw.data(), want);
    return true;
}

bool IsSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }

std::wstring_view Trim(std::wstring_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The C runtime's base-16 conversion applied to exactly four characters.
uint16_t Hex4(std::wstring_view four) {
    wchar_t buffer[5] = {};
    for (size_t i = 0; i < 4 && i < four.size(); ++i)
        buffer[i] = four[i];
    // wcstoul stops at the first non-hex character: "0141" gives 0x0141, "01Z3" gives 0x01.
    return static_cast<uint16_t>(std::wcstoul(buffer, nullptr, 16) & 0xFFFF);
}

int ModelByHardwareId(std::wstring_view id) {
    for (const ModelRow& row : ModelTable())
        if (EqualsNoCase(id, row.hardwareId))
            return row.model;
    return 0;
}

int ModelByDisplayName(std::wstring_view name) {
    for (const ModelRow& row : ModelTable())
        if (EqualsNoCase(name, row.displayName))
            return row.model;
    return 0;
}
} // namespace

bool ReadBoolProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key) {
    uint8_t value = 0;
    return ReadExactly(tree, node, key, &value, 1) && value != 0;
}

GUID ReadGuidProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key) {
    GUID guid{};
    if (!ReadExactly(tree, node, key, &guid, sizeof guid))
        guid = GUID{};
    return guid;
}

FILETIME ReadFileTimeProperty(IDeviceTree& tree, DevInst node, const DevPropKey& key) {
    FILETIME time{};
    if (!ReadExactly(tree, node, key, &time, sizeof time))
        time = FILETIME{};
    return time;
}

std::vector<std::wstring_view> SplitMultiString(std::wstring_view text) {
    std::vector<std::wstring_view> pieces;
    size_t start = 0;
    // The <= lets the piece after the last NUL be taken; start reaches size + 1 and ends the loop.
    // "A\0 B \0\0" gives "A" and "B".
    while (start <= text.size()) {
        size_t end = text.find(L'\0', start);
        if (end == std::wstring_view::npos)
            end = text.size();
        if (end > start) {
            std::wstring_view piece = Trim(text.substr(start, end - start));
            if (!piece.empty())
                pieces.push_back(piece);
        }
        start = end + 1;
    }
    // Text with no non-blank item, such as "  ", gives one empty piece.
    if (pieces.empty())
        pieces.push_back(Trim(text));
    return pieces;
}

uint32_t ParseVidPid(std::wstring_view text) {
    // The search stops at the first NUL, as a C string search does; the distance
    // to the end is counted on the whole text.
    const std::wstring_view searched = text.substr(0, text.find(L'\0'));
    const size_t vid = FindNoCase(searched, L"VID_");
    const size_t pid = FindNoCase(searched, L"PID_");
    if (vid == std::wstring_view::npos || pid == std::wstring_view::npos)
        return 0;
    // Each id needs 4 + 4 characters from its match. For "USB\VID_1234&PID_5678" (21 characters)
    // vid is 4 and pid 13, both within 21 - 8, giving 0x56781234.
    if (text.size() < 8 || vid > text.size() - 8 || pid > text.size() - 8)
        return 0;
    const uint16_t vendor = Hex4(text.substr(vid + 4, 4));
    const uint16_t product = Hex4(text.substr(pid + 4, 4));
    return (static_cast<uint32_t>(product) << 16) | vendor;
}

int IdentifyUsbModel(IDeviceTree& tree, DevInst node) {
    const auto ids = ReadStringProperty(tree, node, devpkey::HardwareIds);
    if (!ids)
        return 0;
    const uint32_t vidPid = ParseVidPid(*ids);
    // The vendor must match before any product id is looked up; the first table row with that
    // product wins.
    if ((vidPid & 0xFFFF) != kMakerVendorId)
        return 0;
    const uint16_t product = static_cast<uint16_t>(vidPid >> 16);
    for (const ModelRow& row : ModelTable())
        if (row.productId == product)
            return row.model;
    return 0;
}

int IdentifyPrinterModel(IDeviceTree& tree, DevInst node) {
    if (const auto ids = ReadStringProperty(tree, node, devpkey::HardwareIds)) {
        // Every hardware id in the list is tried in order before the matching id is read.
        for (std::wstring_view id : SplitMultiString(*ids))
            if (int model = ModelByHardwareId(id))
                return model;
    }
    if (const auto matching = ReadStringProperty(tree, node, devpkey::MatchingDeviceId))
        if (int model = ModelByHardwareId(*matching))
            return model;
    // The bus-reported description is tried before the driver description, both against display
    // names.
    for (const DevPropKey* key : {&devpkey::BusReportedDeviceDesc, &devpkey::DriverDesc})
        if (const auto desc = ReadStringProperty(tree, node, *key))
            if (int model = ModelByDisplayName(*desc))
                return model;
    return 0;
}

int IdentifyQueueModel(IDeviceTree& tree, DevInst node) {
    // A queue counts only when its driver model name is in the table and its maker equals
    // kMakerName, ignoring case.
    const auto driverModel = ReadStringProperty(tree, node, devpkey::DrvPkgModel);
    if (!driverModel || driverModel->empty())
        return 0;
    const int model = ModelByDisplayName(*driverModel);
    if (model == 0)
        return 0;
    const auto maker = ReadStringProperty(tree, node, devpkey::Manufacturer);
    if (!maker || !EqualsNoCase(*maker, kMakerName))
        return 0;
    return model;
}

} // namespace orva::common
