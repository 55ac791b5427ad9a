// A small streaming ZIP writer: deflated files and stored folder entries with
// UTF-8 names, written front to back to a byte sink. Sizes and CRC-32 of a file
// follow its data (data descriptors), so a file may be read while it is
// written. Archives beyond the classic limits (4 GiB, 65535 entries) are
// refused with an exception rather than written wrongly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/win_types.h"

namespace orva {

// Where the archive's bytes go. Write throws common::Exception on failure.
class IByteSink {
public:
    virtual ~IByteSink() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
};

class ZipWriter {
public:
    // level: zlib's 0 (store in deflate blocks) to 9.
    ZipWriter(IByteSink& sink, int level);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // A folder entry; the name is given without the trailing slash.
    void AddFolder(std::string_view utf8Name, const FILETIME& modified);

    // One file: BeginFile, any number of WriteFileData, EndFile.
    void BeginFile(std::string_view utf8Name, const FILETIME& modified);
    void WriteFileData(const uint8_t* data, size_t size);
    void EndFile();

    // Writes the central directory; the archive is complete after it.
    void Finish();

    uint64_t BytesWritten() const { return offset_; }

private:
    struct Entry {
        std::string name;
        uint16_t flags, method, dosTime, dosDate;
        uint32_t crc, compressed, uncompressed, localOffset, externalAttributes, unixTime;
    };
    void Emit(const uint8_t* data, size_t size);
    void WriteLocalHeader(const Entry& entry);
    void Deflate(const uint8_t* data, size_t size, int flush);
    void CheckEntryCount() const;

    IByteSink& sink_;
    int level_;
    uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<uint8_t> out_;
    bool finished_ = false;
};

} // namespace orva
