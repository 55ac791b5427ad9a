// The registry as files, so that settings and the ZPL printer memory work on
// systems without one.
//
// The store is a folder: $TM7XX_REGISTRY_DIR, else $XDG_CONFIG_HOME/tm7xx/registry,
// else $HOME/.config/tm7xx/registry, looked up on every open so that a process
// can be pointed elsewhere at any time. Each root is a sub-folder (HKCU, HKLM),
// each key a folder below it, and each sub-key a folder inside its parent's. A
// key's values live in the one file ".values" inside its folder:
//
//     "TM7REG1\n", u64 key id
//     per value: u32 name length, name (UTF-8), u32 type, u32 data length, data
//
// (numbers little-endian). The id is random, given when the key is created: a
// handle remembers it, so a handle whose key was deleted fails with
// kErrorKeyDeleted, as on Windows, even once a key of the same name exists again.
//
// A key path is split at '\' (empty components are skipped) and each component
// becomes a folder name: ASCII letters folded to lower case (keys are
// case-insensitive), every byte outside [A-Za-z0-9._-] and a leading '.'
// percent-encoded. So no component can name a parent, another folder or one of
// our dot files, and any folder inside a key that does not start with '.' is a
// sub-key. Components that encode to more than 200 bytes are cut and end in '~'
// and a hash of the whole. Value names match with ASCII case folded too, and keep
// the spelling they were first written with; narrow names are read as Latin-1.
//
// Changes (creating keys, setting and deleting values, deleting keys) hold an
// exclusive flock on "<store>/.lock" across their read-modify-write, and replace
// ".values" by renaming a fully written temporary file over it; readers take no
// lock, since they see either the old file or the new one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/registry.h"
#include "common/text.h"

namespace orva::common {

namespace {
struct KeyState {
    std::string store;  // the store folder, for its lock
    std::string folder; // the key's folder
    uint64_t id;        // the key's identity, from its values file
    bool writable;
};
} // namespace

struct RegistryKey::Handle : KeyState {};

namespace {
constexpr char kMagic[] = "TM7REG1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize = kMagicSize + 8;
constexpr size_t kMaxComponentBytes = 200;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorDiskFull = 112;
constexpr uint32_t kErrorFilenameTooLong = 206;
constexpr uint32_t kErrorRegistryIoFailed = 1016;

uint32_t FromErrno(int error) {
    switch (error) {
    case 0:
        return kErrorSuccess;
    case ENOENT:
        return kErrorFileNotFound;
    case ENOTDIR:
        return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    case ENAMETOOLONG:
        return kErrorFilenameTooLong;
    case ENOMEM:
        return kErrorNotEnoughMemory;
    default:
        return kErrorRegistryIoFailed;
    }
}

bool IsSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string FolderName(std::string_view component) {
    std::string folded;
    for (char c : component)
        folded.push_back(FoldCase(c));
    std::string name;
    for (size_t i = 0; i < folded.size(); ++i) {
        const auto c = static_cast<unsigned char>(folded[i]);
        if (IsSafe(c) && !(i == 0 && c == '.'))
            name.push_back(static_cast<char>(c));
        else
            name += fmt::format("%{:02X}", c);
    }
    if (name.size() > kMaxComponentBytes)
        name = fmt::format("{}~{:016x}", name.substr(0, kMaxComponentBytes - 17), Fnv1a(folded));
    return name;
}

std::string StoreFolder() {
    if (const char* dir = std::getenv("TM7XX_REGISTRY_DIR"); dir && *dir)
        return dir;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/tm7xx/registry";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/tm7xx/registry";
    return {};
}

// The folders from the root's down to the key's, each one level deeper.
std::vector<std::string> KeyFolders(const std::string& store, RegistryRoot root,
                                    std::wstring_view path) {
    std::vector<std::string> folders{store +
                                     (root == RegistryRoot::CurrentUser ? "/HKCU" : "/HKLM")};
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = path.size();
        if (end > start)
            folders.push_back(folders.back() + "/" +
                              FolderName(ToUtf8(path.substr(start, end - start))));
        start = end + 1;
    }
    return folders;
}

// Value names as the store keeps them: UTF-8, ending where the system's C
// strings would. Narrow names are Latin-1.
std::string NameOf(std::string_view name) {
    return ToUtf8(WidenBytes(name.substr(0, name.find('\0'))));
}
std::string NameOf(std::wstring_view name) { return ToUtf8(name.substr(0, name.find(L'\0'))); }

// Shared for opening a key (so that it never sees one half created), exclusive
// for every change.
class StoreLock {
public:
    enum Mode { Shared = LOCK_SH, Exclusive = LOCK_EX };

    StoreLock(const std::string& store, Mode mode) {
        const std::string path = store + "/.lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && mode == Shared && (errno == EACCES || errno == EROFS))
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); // a read-only store
        if (fd_ < 0) {
            error_ = FromErrno(errno);
            return;
        }
        while (::flock(fd_, mode) != 0) {
            if (errno != EINTR) {
                error_ = FromErrno(errno);
                return;
            }
        }
    }
    ~StoreLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing drops the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    uint32_t error() const { return error_; }

private:
    int fd_ = -1;
    uint32_t error_ = kErrorSuccess;
};

struct Value {
    std::string name;
    uint32_t type;
    std::vector<uint8_t> data;
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool GetU32(const std::vector<uint8_t>& in, size_t& at, uint32_t& v) {
    if (in.size() - at < 4)
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    at += 4;
    return true;
}

// Up to limit bytes of the file.
uint32_t ReadFile(const std::string& path, std::vector<uint8_t>& out, size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return FromErrno(errno);
    out.clear();
    uint8_t chunk[65536];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            return FromErrno(error);
        }
        if (n == 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return kErrorSuccess;
}

struct Contents {
    uint64_t id = 0; // 0: the key has no values file (yet)
    std::vector<Value> values;
};

// headerOnly reads just the key's id.
uint32_t Load(const std::string& folder, Contents& contents, bool headerOnly = false) {
    contents = Contents();
    std::vector<uint8_t> bytes;
    const size_t limit = headerOnly ? kHeaderSize : SIZE_MAX;
    if (const uint32_t error = ReadFile(folder + "/.values", bytes, limit); error != kErrorSuccess)
        return error == kErrorFileNotFound ? kErrorSuccess : error;
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
        return kErrorBadDb;
    size_t at = kMagicSize;
    uint32_t low = 0, high = 0;
    GetU32(bytes, at, low);
    GetU32(bytes, at, high);
    contents.id = static_cast<uint64_t>(high) << 32 | low;
    while (at < bytes.size()) {
        Value value;
        uint32_t nameSize = 0, dataSize = 0;
        if (!GetU32(bytes, at, nameSize) || bytes.size() - at < nameSize)
            return kErrorBadDb;
        value.name.assign(reinterpret_cast<const char*>(bytes.data() + at), nameSize);
        at += nameSize;
        if (!GetU32(bytes, at, value.type) || !GetU32(bytes, at, dataSize) ||
            bytes.size() - at < dataSize)
            return kErrorBadDb;
        value.data.assign(bytes.begin() + static_cast<ptrdiff_t>(at),
                          bytes.begin() + static_cast<ptrdiff_t>(at + dataSize));
        at += dataSize;
        contents.values.push_back(std::move(value));
    }
    return kErrorSuccess;
}

uint32_t Save(const std::string& folder, const Contents& contents) {
    std::vector<uint8_t> bytes(kMagic, kMagic + kMagicSize);
    PutU32(bytes, static_cast<uint32_t>(contents.id));
    PutU32(bytes, static_cast<uint32_t>(contents.id >> 32));
    for (const Value& value : contents.values) {
        PutU32(bytes, static_cast<uint32_t>(value.name.size()));
        bytes.insert(bytes.end(), value.name.begin(), value.name.end());
        PutU32(bytes, value.type);
        PutU32(bytes, static_cast<uint32_t>(value.data.size()));
        bytes.insert(bytes.end(), value.data.begin(), value.data.end());
    }
    const std::string temporary = folder + "/.values.tmp";
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return FromErrno(errno);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // On disk before the rename, so a crash leaves the old file or the new one.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), (folder + "/.values").c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.c_str());
    return FromErrno(error);
}

uint64_t NewKeyId() {
    std::random_device random;
    uint64_t id = 0;
    while (id == 0)
        id = static_cast<uint64_t>(random()) << 32 | random();
    return id;
}

std::vector<Value>::iterator Find(std::vector<Value>& values, std::string_view name) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (SameName(it->name, name))
            return it;
    }
    return values.end();
}

uint32_t IsFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOTDIR ? kErrorFileNotFound : FromErrno(errno);
    return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorFileNotFound;
}

// The values of the handle's key, as long as that key still exists.
uint32_t LoadLive(const KeyState& key, Contents& contents) {
    if (const uint32_t error = IsFolder(key.folder); error != kErrorSuccess)
        return error == kErrorFileNotFound ? kErrorKeyDeleted : error;
    if (const uint32_t error = Load(key.folder, contents); error != kErrorSuccess)
        return error;
    return contents.id == key.id ? kErrorSuccess : kErrorKeyDeleted;
}

uint32_t Query(const KeyState* handle, const std::string& name, uint32_t* type, void* data,
               uint32_t* size) {
    if (handle == nullptr)
        return kErrorInvalidHandle;
    if (data != nullptr && size == nullptr)
        return kErrorInvalidParameter;
    Contents contents;
    if (const uint32_t error = LoadLive(*handle, contents); error != kErrorSuccess)
        return error;
    const auto it = Find(contents.values, name);
    if (it == contents.values.end())
        return kErrorFileNotFound;
    if (type != nullptr)
        *type = it->type;
    const auto needed = static_cast<uint32_t>(it->data.size());
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return kErrorMoreData;
        }
        if (needed > 0)
            std::memcpy(data, it->data.data(), needed);
    }
    if (size != nullptr)
        *size = needed;
    return kErrorSuccess;
}

// Loads the key's values under the store lock, lets change() edit them, and
// saves them when it returns success.
template <class Change> uint32_t Modify(KeyState* handle, Change change) {
    if (handle == nullptr)
        return kErrorInvalidHandle;
    if (!handle->writable)
        return kErrorAccessDenied;
    StoreLock lock(handle->store, StoreLock::Exclusive);
    if (lock.error() != kErrorSuccess)
        return lock.error() == kErrorFileNotFound ? kErrorKeyDeleted : lock.error();
    Contents contents;
    if (const uint32_t error = LoadLive(*handle, contents); error != kErrorSuccess)
        return error;
    if (const uint32_t error = change(contents.values); error != kErrorSuccess)
        return error;
    return Save(handle->folder, contents);
}

uint32_t Set(KeyState* handle, const std::string& name, uint32_t type, const void* data,
             uint32_t size) {
    if (data == nullptr && size > 0)
        return kErrorInvalidParameter;
    return Modify(handle, [&](std::vector<Value>& values) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        auto it = Find(values, name);
        if (it == values.end()) // an existing value keeps the spelling of its name
            it = values.insert(values.end(), Value{name, type, {}});
        it->type = type;
        it->data.assign(bytes, bytes + size);
        return kErrorSuccess;
    });
}

uint32_t Delete(KeyState* handle, const std::string& name) {
    return Modify(handle, [&](std::vector<Value>& values) {
        const auto it = Find(values, name);
        if (it == values.end())
            return kErrorFileNotFound;
        values.erase(it);
        return kErrorSuccess;
    });
}

uint32_t StateOf(const std::string& store, const std::string& folder, bool writable,
                 KeyState& state) {
    if (const uint32_t error = IsFolder(folder); error != kErrorSuccess)
        return error;
    Contents contents;
    // A damaged values file still opens; each value operation then reports it.
    if (const uint32_t error = Load(folder, contents, true);
        error != kErrorSuccess && error != kErrorBadDb)
        return error;
    state = KeyState{store, folder, contents.id, writable};
    return kErrorSuccess;
}

void Report(uint32_t* out, uint32_t error) {
    if (out != nullptr)
        *out = error;
}
} // namespace

RegistryKey::RegistryKey() noexcept = default;
RegistryKey::RegistryKey(std::unique_ptr<Handle> handle) noexcept : handle_(std::move(handle)) {}
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

void RegistryKey::Close() noexcept { handle_.reset(); }

RegistryKey RegistryKey::Create(RegistryRoot root, std::wstring_view path, uint32_t* error) {
    const std::string store = StoreFolder();
    if (store.empty()) {
        Report(error, kErrorPathNotFound);
        return RegistryKey();
    }
    std::error_code ec;
    std::filesystem::create_directories(store, ec);
    if (ec) {
        Report(error, FromErrno(ec.value()));
        return RegistryKey();
    }
    StoreLock lock(store, StoreLock::Exclusive);
    if (lock.error() != kErrorSuccess) {
        Report(error, lock.error());
        return RegistryKey();
    }
    const std::vector<std::string> folders = KeyFolders(store, root, path);
    for (const std::string& folder : folders) {
        uint32_t result = kErrorSuccess;
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            result = FromErrno(errno);
        Contents contents;
        if (result == kErrorSuccess)
            result = IsFolder(folder);
        if (result == kErrorSuccess) {
            // A damaged values file is left alone: the key exists, and each value
            // operation reports the damage.
            result = Load(folder, contents, true);
            if (result == kErrorBadDb)
                continue;
        }
        if (result == kErrorSuccess && contents.id == 0) {
            contents.id = NewKeyId(); // a new key: its identity comes with its values file
            result = Save(folder, contents);
        }
        if (result != kErrorSuccess) {
            Report(error, result);
            return RegistryKey();
        }
    }
    auto handle = std::make_unique<Handle>();
    const uint32_t result = StateOf(store, folders.back(), true, *handle);
    Report(error, result);
    return result == kErrorSuccess ? RegistryKey(std::move(handle)) : RegistryKey();
}

RegistryKey RegistryKey::Open(RegistryRoot root, std::wstring_view path, RegistryAccess access,
                              uint32_t* error) {
    const std::string store = StoreFolder();
    if (store.empty()) {
        Report(error, kErrorFileNotFound);
        return RegistryKey();
    }
    // Without a lock file there is no store, so no key; a store whose lock file
    // cannot be had is still read, unlocked.
    const StoreLock lock(store, StoreLock::Shared);
    if (lock.error() == kErrorFileNotFound) {
        Report(error, kErrorFileNotFound);
        return RegistryKey();
    }
    auto handle = std::make_unique<Handle>();
    const uint32_t result = StateOf(store, KeyFolders(store, root, path).back(),
                                    access == RegistryAccess::All, *handle);
    Report(error, result);
    return result == kErrorSuccess ? RegistryKey(std::move(handle)) : RegistryKey();
}

uint32_t RegistryKey::DeleteKey(RegistryRoot root, std::wstring_view path) {
    const std::string store = StoreFolder();
    if (store.empty())
        return kErrorFileNotFound;
    const std::vector<std::string> folders = KeyFolders(store, root, path);
    if (folders.size() == 1)
        return kErrorAccessDenied; // a root stays
    const std::string& folder = folders.back();
    if (const uint32_t error = IsFolder(folder); error != kErrorSuccess)
        return error;
    StoreLock lock(store, StoreLock::Exclusive);
    if (lock.error() != kErrorSuccess)
        return lock.error();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return errno == ENOTDIR ? kErrorFileNotFound : FromErrno(errno);
    bool hasSubKeys = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            hasSubKeys = true;
    }
    ::closedir(dir);
    if (hasSubKeys)
        return kErrorAccessDenied;
    ::unlink((folder + "/.values.tmp").c_str());
    if (::unlink((folder + "/.values").c_str()) != 0 && errno != ENOENT)
        return FromErrno(errno);
    if (::rmdir(folder.c_str()) != 0)
        return FromErrno(errno);
    return kErrorSuccess;
}

uint32_t RegistryKey::QueryValue(std::string_view name, uint32_t* type, void* data,
                                 uint32_t* size) const {
    return Query(handle_.get(), NameOf(name), type, data, size);
}

uint32_t RegistryKey::QueryValue(std::wstring_view name, uint32_t* type, void* data,
                                 uint32_t* size) const {
    return Query(handle_.get(), NameOf(name), type, data, size);
}

uint32_t RegistryKey::SetValue(std::string_view name, uint32_t type, const void* data,
                               uint32_t size) {
    return Set(handle_.get(), NameOf(name), type, data, size);
}

uint32_t RegistryKey::SetValue(std::wstring_view name, uint32_t type, const void* data,
                               uint32_t size) {
    return Set(handle_.get(), NameOf(name), type, data, size);
}

uint32_t RegistryKey::DeleteValue(std::string_view name) {
    return Delete(handle_.get(), NameOf(name));
}

uint32_t RegistryKey::DeleteValue(std::wstring_view name) {
    return Delete(handle_.get(), NameOf(name));
}

} // namespace orva::common
