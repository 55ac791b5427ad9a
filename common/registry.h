// Registry access: an owning key handle and its value operations, with the
// system's semantics and error codes. Windows: the Reg* functions. Elsewhere a
// file-backed store of keys and typed values in a folder ($TM7XX_REGISTRY_DIR,
// else $XDG_CONFIG_HOME/tm7xx/registry, else $HOME/.config/tm7xx/registry; read
// on every open), so settings and the ZPL printer memory work there too.
//
// Every operation returns a Win32 error code: 0 on success, kErrorFileNotFound
// for a missing key or value, kErrorMoreData when the buffer is too small (the
// size then holds the needed size). Key paths are wide and separated by '\';
// keys and value names are case-insensitive; the default value is the empty
// name.
//
// Value names come narrow (the ANSI functions: the ZPL printer memory's names)
// or wide (the settings store's). On Windows the narrow functions also convert
// string-typed data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) between the ANSI code
// page and UTF-16, as the system always has; the file store keeps every value's
// bytes exactly as given and reads narrow names as Latin-1, so a value written
// through one width should be read through the same width.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace orva::common {

// Value types, with the system's numbers.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

// The Win32 error codes these operations return.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;  // also: a key with sub-keys
inline constexpr uint32_t kErrorInvalidHandle = 6; // an operation on no key
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorBadDb = 1009;      // a store file that is not ours
inline constexpr uint32_t kErrorKeyDeleted = 1018; // the key went away under the handle

enum class RegistryRoot { CurrentUser, LocalMachine };
enum class RegistryAccess { Read, All };

class RegistryKey {
public:
    // No key: every value operation returns kErrorInvalidHandle.
    RegistryKey() noexcept;
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens the key, creating it and any missing parents; all access, kept
    // across restarts. No key on failure, with the reason in *error.
    static RegistryKey Create(RegistryRoot root, std::wstring_view path, uint32_t* error = nullptr);
    // Opens an existing key. No key on failure (kErrorFileNotFound when it does
    // not exist), with the reason in *error.
    static RegistryKey Open(RegistryRoot root, std::wstring_view path,
                            RegistryAccess access = RegistryAccess::All, uint32_t* error = nullptr);
    // Deletes a key and its values; kErrorAccessDenied while it has sub-keys.
    // Handles still open on it then fail with kErrorKeyDeleted.
    static uint32_t DeleteKey(RegistryRoot root, std::wstring_view path);

    bool IsOpen() const noexcept { return handle_ != nullptr; }
    explicit operator bool() const noexcept { return IsOpen(); }
    void Close() noexcept;

    // type may be null. With data null only the type and *size are reported;
    // otherwise *size is the buffer's size on entry and the value's size on
    // return (kErrorMoreData when it did not fit). size may be null only when
    // data is.
    uint32_t QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
    uint32_t QueryValue(std::wstring_view name, uint32_t* type, void* data, uint32_t* size) const;
    // Creates or replaces the value with exactly these bytes (size 0: empty).
    uint32_t SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size);
    uint32_t SetValue(std::wstring_view name, uint32_t type, const void* data, uint32_t size);
    uint32_t DeleteValue(std::string_view name);
    uint32_t DeleteValue(std::wstring_view name);

private:
    struct Handle;
    explicit RegistryKey(std::unique_ptr<Handle> handle) noexcept;
    std::unique_ptr<Handle> handle_;
};

} // namespace orva::common
