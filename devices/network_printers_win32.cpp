// The network printer list in the user's registry: the REG_MULTI_SZ value
// "Printers" of HKCU\Software\ORVA\TM7xx\NetworkPrinters, one string a record.
// The whole list is one value, so a change replaces it in one write.
#include <string>

#include "common/exception.h"
#include "common/registry.h"
#include "devices/network_printer_store.h"

namespace orva::detail {

namespace {
// The key sits under HKCU, so each user has their own list.
constexpr std::wstring_view kListKey = L"Software\\ORVA\\TM7xx\\NetworkPrinters";
constexpr std::wstring_view kListValue = L"Printers";
// Upper bound in bytes on the value's reported size; anything larger is refused rather than read.
constexpr uint32_t kListValueLimit = 1u << 20;
} // namespace

// A missing key or value gives an empty list; a value of another type than REG_MULTI_SZ, or one
// over the limit, throws.
std::vector<std::wstring> ReadNetworkPrinterRecords() {
    uint32_t error = 0;
    common::RegistryKey key = common::RegistryKey::Open(common::RegistryRoot::CurrentUser, kListKey,
                                                        common::RegistryAccess::Read, &error);
    if (!key) {
        if (error == common::kErrorFileNotFound)
            return {};
        throw common::TmException("cannot open HKCU\\%S: error %u", std::wstring(kListKey).c_str(),
                                  error);
    }
    uint32_t type = 0, size = 0;
    // The first query passes no buffer and learns only the type and byte size.
    error = key.QueryValue(kListValue, &type, nullptr, &size);
    if (error == common::kErrorFileNotFound)
        return {};
    if (error != 0 || type != common::kRegMultiSz || size > kListValueLimit)
        throw common::TmException("the network printer list in HKCU\\%S is not readable "
                                  "(error %u, type %u)",
                                  std::wstring(kListKey).c_str(), error, type);
    // One character more than the reported size leaves room for a terminator when the stored value
    // lacks one.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    error = key.QueryValue(kListValue, &type, data.data(), &size);
    if (error != 0)
        throw common::TmException("cannot read the network printer list: error %u", error);
    // Shrinks to the byte count the second query actually returned.
    data.resize(size / sizeof(wchar_t));
    std::vector<std::wstring> records;
    size_t start = 0;
    // Splits at each NUL and skips empty pieces, so L"a\0b\0\0" gives {"a", "b"} and the closing
    // double NUL yields nothing.
    while (start < data.size()) {
        size_t end = data.find(L'\0', start);
        if (end == std::wstring::npos)
            end = data.size();
        if (end > start)
            records.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return records;
}

// Create opens the key or makes it; the whole list is replaced by one SetValue.
void WriteNetworkPrinterRecords(const std::vector<std::wstring>& records) {
    uint32_t error = 0;
    common::RegistryKey key =
        common::RegistryKey::Create(common::RegistryRoot::CurrentUser, kListKey, &error);
    if (!key)
        throw common::TmException("cannot create HKCU\\%S: error %u",
                                  std::wstring(kListKey).c_str(), error);
    std::wstring data;
    for (const std::wstring& record : records) {
        data += record;
        data.push_back(L'\0');
    }
    // Each record already ends in a NUL; this extra one closes the list, so an empty list is
    // stored as a single NUL.
    data.push_back(L'\0');
    // The size is in bytes and counts every terminator.
    error = key.SetValue(kListValue, common::kRegMultiSz, data.data(),
                         static_cast<uint32_t>(data.size() * sizeof(wchar_t)));
    if (error != 0)
        throw common::TmException("cannot write the network printer list: error %u", error);
}

} // namespace orva::detail
