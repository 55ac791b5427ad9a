/*
 * Wraps a Windows registry key in RegistryKey, which owns its HKEY through a heap Handle that
 * closes it on destruction, so moving a key moves its one owner. Create and Open pick the root
 * hive, report the raw status through an optional error pointer and return an empty key on
 * failure. Every member call on an empty key returns kErrorInvalidHandle without touching the
 * registry. Narrow and wide overloads map to the A and W registry functions, and value queries
 * pass their type and size through QueryWith.
 */
#include <windows.h>

#include <string>

#include "common/registry.h"

namespace orva::common {

// Non-copyable, so exactly one owner calls RegCloseKey for the key.
struct RegistryKey::Handle {
    explicit Handle(HKEY key) : key(key) {}
    ~Handle() { RegCloseKey(key); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HKEY key;
};

namespace {
// Every root other than CurrentUser maps to HKEY_LOCAL_MACHINE.
HKEY RootKey(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Writes the status on success too, so after a good call the caller's error value reads
// ERROR_SUCCESS.
void Report(uint32_t* error, LSTATUS status) {
    if (error != nullptr)
        *error = static_cast<uint32_t>(status);
}

// The registry takes sizes as DWORD (unsigned long), which is not uint32_t's type
// under mingw; these copy in and out around one call.
template <class Query> uint32_t QueryWith(uint32_t* type, void* data, uint32_t* size, Query query) {
    DWORD valueType = 0;
    // On input the size is the caller's buffer capacity; the registry writes back the value's real
    // size, which with a null data pointer is the size needed.
    DWORD valueSize = size != nullptr ? *size : 0;
    const LSTATUS status = query(type != nullptr ? &valueType : nullptr, static_cast<BYTE*>(data),
                                 size != nullptr ? &valueSize : nullptr);
    if (type != nullptr)
        *type = valueType;
    if (size != nullptr)
        *size = valueSize;
    return static_cast<uint32_t>(status);
}
} // namespace

// An empty key: every member call on it returns kErrorInvalidHandle.
RegistryKey::RegistryKey() noexcept = default;
RegistryKey::RegistryKey(std::unique_ptr<Handle> handle) noexcept : handle_(std::move(handle)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

// Closing is final for this object; later calls find no handle.
void RegistryKey::Close() noexcept { handle_.reset(); }

RegistryKey RegistryKey::Create(RegistryRoot root, std::wstring_view path, uint32_t* error) {
    HKEY key = nullptr;
    // RegCreateKeyExW also opens the key when it already exists, with full access.
    const LSTATUS status =
        RegCreateKeyExW(RootKey(root), std::wstring(path).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    Report(error, status);
    if (status != ERROR_SUCCESS)
        return RegistryKey();
    return RegistryKey(std::make_unique<Handle>(key));
}

RegistryKey RegistryKey::Open(RegistryRoot root, std::wstring_view path, RegistryAccess access,
                              uint32_t* error) {
    HKEY key = nullptr;
    const REGSAM sam = access == RegistryAccess::Read ? KEY_READ : KEY_ALL_ACCESS;
    const LSTATUS status = RegOpenKeyExW(RootKey(root), std::wstring(path).c_str(), 0, sam, &key);
    Report(error, status);
    if (status != ERROR_SUCCESS)
        return RegistryKey();
    return RegistryKey(std::make_unique<Handle>(key));
}

// Static: deletes by root and path without opening a key, and returns the status instead of
// reporting it; RegDeleteKeyW fails on a key that still has subkeys.
uint32_t RegistryKey::DeleteKey(RegistryRoot root, std::wstring_view path) {
    return static_cast<uint32_t>(RegDeleteKeyW(RootKey(root), std::wstring(path).c_str()));
}

uint32_t RegistryKey::QueryValue(std::string_view name, uint32_t* type, void* data,
                                 uint32_t* size) const {
    if (!handle_)
        return kErrorInvalidHandle;
    // Copied into a string because the view need not end in a null character, which the C API
    // requires.
    const std::string text(name);
    return QueryWith(type, data, size, [&](DWORD* t, BYTE* d, DWORD* s) {
        return RegQueryValueExA(handle_->key, text.c_str(), nullptr, t, d, s);
    });
}

uint32_t RegistryKey::QueryValue(std::wstring_view name, uint32_t* type, void* data,
                                 uint32_t* size) const {
    if (!handle_)
        return kErrorInvalidHandle;
    const std::wstring text(name);
    return QueryWith(type, data, size, [&](DWORD* t, BYTE* d, DWORD* s) {
        return RegQueryValueExW(handle_->key, text.c_str(), nullptr, t, d, s);
    });
}

uint32_t RegistryKey::SetValue(std::string_view name, uint32_t type, const void* data,
                               uint32_t size) {
    if (!handle_)
        return kErrorInvalidHandle;
    return static_cast<uint32_t>(RegSetValueExA(handle_->key, std::string(name).c_str(), 0, type,
                                                static_cast<const BYTE*>(data), size));
}

uint32_t RegistryKey::SetValue(std::wstring_view name, uint32_t type, const void* data,
                               uint32_t size) {
    if (!handle_)
        return kErrorInvalidHandle;
    return static_cast<uint32_t>(RegSetValueExW(handle_->key, std::wstring(name).c_str(), 0, type,
                                                static_cast<const BYTE*>(data), size));
}

uint32_t RegistryKey::DeleteValue(std::string_view name) {
    if (!handle_)
        return kErrorInvalidHandle;
    return static_cast<uint32_t>(RegDeleteValueA(handle_->key, std::string(name).c_str()));
}

uint32_t RegistryKey::DeleteValue(std::wstring_view name) {
    if (!handle_)
        return kErrorInvalidHandle;
    return static_cast<uint32_t>(RegDeleteValueW(handle_->key, std::wstring(name).c_str()));
}

} // namespace orva::common
