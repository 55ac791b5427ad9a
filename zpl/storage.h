// The ZPL printer memory: a key-value store of byte strings. SessionStorage is
// the process-wide store the command set uses (with saved states, so that a
// measuring pass leaves no trace); StorageImpl is the same interface over the
// registry key HKEY_CURRENT_USER\Software\ORVA\TM7xx\TmZpl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TmZpl {

// Values are at most 1 MiB.
inline constexpr size_t kMaxValueSize = 1048576;
// Size() of a key that does not exist.
inline constexpr size_t kMissingSize = static_cast<size_t>(-1);

class IStorage {
public:
    virtual ~IStorage() = default;

    virtual bool Write(std::string_view key, const void* data, size_t size) = 0;
    // Size(), then Read() of that many bytes; a size outside 1..1 MiB (missing
    // included) gives an empty vector. Shortened to the bytes actually read.
    virtual std::vector<uint8_t> ReadBytes(std::string_view key);
    // Copies up to size bytes; 0 when missing, when buffer is null, or when size
    // is outside 1..1 MiB.
    virtual size_t Read(std::string_view key, void* buffer, size_t size) = 0;
    // The value's length, or kMissingSize.
    virtual size_t Size(std::string_view key) = 0;
    virtual bool Remove(std::string_view key) = 0;
    virtual bool Clear() = 0;
    virtual bool WriteString(std::string_view key, std::string_view text);
    virtual std::string ReadString(std::string_view key, std::string_view defaultText);
    virtual bool WriteInt(std::string_view key, int32_t value);
    virtual int32_t ReadInt(std::string_view key, int32_t defaultValue);
};

class SessionStorage final : public IStorage {
public:
    // The one instance of the process, created on first use; its first use loads
    // the persistent entry (the empty key) from the registry's default value.
    static SessionStorage& Instance();

    bool Write(std::string_view key, const void* data, size_t size) override;
    size_t Read(std::string_view key, void* buffer, size_t size) override;
    size_t Size(std::string_view key) override;
    bool Remove(std::string_view key) override;
    bool Clear() override;

    // Saves a copy of the map (at most 32 saved states; more pushes do nothing).
    void PushState();
    // Restores and drops the last saved state; nothing when none is saved.
    void PopState();
    // Writes the empty key's value to the registry's default value (or deletes
    // the default value when the entry is empty).
    void Persist();

    size_t SavedStates() const { return saved_.size(); }

private:
    SessionStorage();
    using Map = std::map<std::string, std::vector<uint8_t>, std::less<>>;
    Map map_;
    std::deque<Map> saved_;
};

class StorageImpl final : public IStorage {
public:
    // Opens or creates the key; without it every operation fails softly.
    StorageImpl();
    ~StorageImpl() override;
    StorageImpl(const StorageImpl&) = delete;
    StorageImpl& operator=(const StorageImpl&) = delete;

    bool IsOpen() const;

    bool Write(std::string_view key, const void* data, size_t size) override;
    size_t Read(std::string_view key, void* buffer, size_t size) override;
    size_t Size(std::string_view key) override;
    bool Remove(std::string_view key) override;
    bool Clear() override;
    bool WriteString(std::string_view key, std::string_view text) override;
    std::string ReadString(std::string_view key, std::string_view defaultText) override;
    bool WriteInt(std::string_view key, int32_t value) override;
    int32_t ReadInt(std::string_view key, int32_t defaultValue) override;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

} // namespace TmZpl
