#include "zpl/storage.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/registry.h"

namespace TmZpl {

using orva::common::RegistryKey;
using orva::common::RegistryRoot;
namespace reg = orva::common;

namespace {
constexpr wchar_t kKeyPath[] = L"Software\\ORVA\\TM7xx\\TmZpl";
// Longer texts are not texts: ReadString gives the default for them.
constexpr size_t kMaxTextSize = 65536;

bool InValueRange(size_t size) { return size >= 1 && size <= kMaxValueSize; }

// Numbers are stored little-endian, as the printer memory always held them.
std::array<uint8_t, 4> LittleEndian(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

int32_t FromLittleEndian(const uint8_t (&bytes)[4]) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}
} // namespace

// IStorage: the typed helpers over the byte operations.

std::vector<uint8_t> IStorage::ReadBytes(std::string_view key) {
    const size_t size = Size(key);
    if (!InValueRange(size))
        return {};
    std::vector<uint8_t> bytes(size);
    bytes.resize(Read(key, bytes.data(), bytes.size()));
    return bytes;
}

bool IStorage::WriteString(std::string_view key, std::string_view text) {
    return Write(key, text.data(), text.size());
}

std::string IStorage::ReadString(std::string_view key, std::string_view defaultText) {
    const size_t size = Size(key);
    if (size == kMissingSize || size > kMaxTextSize)
        return std::string(defaultText);
    if (size == 0)
        return {};
    std::string text(size, '\0');
    text.resize(Read(key, text.data(), text.size()));
    return text;
}

bool IStorage::WriteInt(std::string_view key, int32_t value) {
    const std::array<uint8_t, 4> bytes = LittleEndian(value);
    return Write(key, bytes.data(), bytes.size());
}

int32_t IStorage::ReadInt(std::string_view key, int32_t defaultValue) {
    uint8_t bytes[4] = {};
    if (Read(key, bytes, sizeof bytes) != sizeof bytes)
        return defaultValue;
    return FromLittleEndian(bytes);
}

// SessionStorage: the process's printer memory. Only the empty key outlives the
// process, through the registry's default value.

SessionStorage& SessionStorage::Instance() {
    static SessionStorage instance;
    return instance;
}

SessionStorage::SessionStorage() {
    // Read-only: loading must not create the key.
    const RegistryKey key =
        RegistryKey::Open(RegistryRoot::CurrentUser, kKeyPath, orva::common::RegistryAccess::Read);
    uint32_t size = 0;
    if (key.QueryValue(std::string_view(), nullptr, nullptr, &size) != reg::kErrorSuccess ||
        !InValueRange(size))
        return;
    std::vector<uint8_t> bytes(size);
    if (key.QueryValue(std::string_view(), nullptr, bytes.data(), &size) != reg::kErrorSuccess)
        return;
    bytes.resize(std::min<size_t>(size, bytes.size()));
    map_.emplace(std::string(), std::move(bytes));
}

bool SessionStorage::Write(std::string_view key, const void* data, size_t size) {
    // A view with a pointer and no length is the empty key; one without a
    // pointer is no key at all.
    if (key.data() == nullptr || data == nullptr || size > kMaxValueSize)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    map_.insert_or_assign(std::string(key), std::vector<uint8_t>(bytes, bytes + size));
    return true;
}

size_t SessionStorage::Read(std::string_view key, void* buffer, size_t size) {
    if (key.data() == nullptr || buffer == nullptr || !InValueRange(size))
        return 0;
    const auto it = map_.find(key);
    if (it == map_.end())
        return 0;
    const size_t count = std::min(it->second.size(), size);
    if (count > 0)
        std::memcpy(buffer, it->second.data(), count);
    return count;
}

size_t SessionStorage::Size(std::string_view key) {
    const auto it = map_.find(key);
    return it == map_.end() ? kMissingSize : it->second.size();
}

bool SessionStorage::Remove(std::string_view key) {
    const auto it = map_.find(key);
    if (it == map_.end())
        return false;
    map_.erase(it);
    return true;
}

bool SessionStorage::Clear() {
    map_.clear();
    return true;
}

void SessionStorage::PushState() {
    if (saved_.size() < 32)
        saved_.push_back(map_);
}

void SessionStorage::PopState() {
    if (saved_.empty())
        return;
    map_ = std::move(saved_.back());
    saved_.pop_back();
}

void SessionStorage::Persist() {
    const auto it = map_.find(std::string_view());
    if (it == map_.end())
        return;
    // StorageImpl writes a non-empty value as REG_BINARY and removes the value
    // for an empty one; it refuses anything above 1 MiB, which Write never stores.
    StorageImpl storage;
    storage.Write(std::string_view(), it->second.data(), it->second.size());
}

// StorageImpl: the same interface straight over the registry key. Value names
// are the keys, through the narrow (ANSI) names.

struct StorageImpl::Key {
    RegistryKey key;
};

namespace {
RegistryKey CreateKey() { return RegistryKey::Create(RegistryRoot::CurrentUser, kKeyPath); }
} // namespace

StorageImpl::StorageImpl() : key_(std::make_unique<Key>(Key{CreateKey()})) {}

StorageImpl::~StorageImpl() = default;

bool StorageImpl::IsOpen() const { return key_->key.IsOpen(); }

bool StorageImpl::Write(std::string_view key, const void* data, size_t size) {
    if (!IsOpen() || size > kMaxValueSize)
        return false;
    if (data == nullptr || size == 0)
        return Remove(key);
    return key_->key.SetValue(key, reg::kRegBinary, data, static_cast<uint32_t>(size)) ==
           reg::kErrorSuccess;
}

size_t StorageImpl::Read(std::string_view key, void* buffer, size_t size) {
    if (!IsOpen() || buffer == nullptr || !InValueRange(size))
        return 0;
    auto count = static_cast<uint32_t>(size);
    if (key_->key.QueryValue(key, nullptr, buffer, &count) != reg::kErrorSuccess)
        return 0;
    return count;
}

size_t StorageImpl::Size(std::string_view key) {
    if (!IsOpen())
        return 0;
    uint32_t size = 0;
    switch (key_->key.QueryValue(key, nullptr, nullptr, &size)) {
    case reg::kErrorSuccess:
    case reg::kErrorMoreData:
        return size;
    case reg::kErrorFileNotFound:
        return kMissingSize;
    default:
        return 0;
    }
}

bool StorageImpl::Remove(std::string_view key) {
    return IsOpen() && key_->key.DeleteValue(key) == reg::kErrorSuccess;
}

bool StorageImpl::Clear() {
    if (!IsOpen())
        return false;
    // Deleting the key is how every value goes at once; the handle then points
    // at a deleted key, so the key is created and opened again either way.
    const bool deleted =
        RegistryKey::DeleteKey(RegistryRoot::CurrentUser, kKeyPath) == reg::kErrorSuccess;
    key_->key = CreateKey();
    return deleted && IsOpen();
}

bool StorageImpl::WriteString(std::string_view key, std::string_view text) {
    if (!IsOpen() || text.size() > kMaxTextSize)
        return false;
    if (text.empty())
        return Remove(key);
    return key_->key.SetValue(key, reg::kRegSz, text.data(), static_cast<uint32_t>(text.size())) ==
           reg::kErrorSuccess;
}

std::string StorageImpl::ReadString(std::string_view key, std::string_view defaultText) {
    std::string text(defaultText);
    if (!IsOpen())
        return text;
    uint32_t size = 0;
    if (key_->key.QueryValue(key, nullptr, nullptr, &size) != reg::kErrorSuccess ||
        size > kMaxTextSize)
        return text;
    // Two spare zero bytes, so that a value stored without its terminator (or a
    // wide one) still ends inside the buffer.
    std::vector<char> buffer(size + 2, '\0');
    uint32_t count = static_cast<uint32_t>(buffer.size());
    if (key_->key.QueryValue(key, nullptr, buffer.data(), &count) != reg::kErrorSuccess)
        return text;
    return std::string(buffer.data(),
                       std::find(buffer.begin(), buffer.end(), '\0') - buffer.begin());
}

bool StorageImpl::WriteInt(std::string_view key, int32_t value) {
    if (!IsOpen())
        return false;
    const std::array<uint8_t, 4> bytes = LittleEndian(value);
    return key_->key.SetValue(key, reg::kRegDword, bytes.data(), 4) == reg::kErrorSuccess;
}

int32_t StorageImpl::ReadInt(std::string_view key, int32_t defaultValue) {
    if (!IsOpen())
        return defaultValue;
    uint8_t bytes[4] = {};
    uint32_t count = sizeof bytes;
    // A shorter value would leave part of the number unset: that is no number.
    if (key_->key.QueryValue(key, nullptr, bytes, &count) != reg::kErrorSuccess ||
        count != sizeof bytes)
        return defaultValue;
    return FromLittleEndian(bytes);
}

} // namespace TmZpl
