/*
 * Writes a ZIP archive front to back into an IByteSink, building each record as little-endian
 * bytes in a Bytes buffer and passing it through Emit, which counts the offset and refuses to pass
 * 4 GiB. A folder is one stored local header. A file is a local header with zero CRC and sizes,
 * then raw deflate output streamed through out_, then a data descriptor carrying the real values.
 * Entries stay in entries_ until Finish writes the central directory and end record from them. No
 * call but Finish may follow another Finish, and no entry may start while a file is open.
 */
#include "logging/zip_writer.h"

#include <zlib.h>

#include <cstring>

#include "common/exception.h"
#include "common/file_time.h"

namespace orva {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kVersionNeeded = 20;
// Made by a Unix-style writer, so the external attributes carry a mode that
// unpackers on every system understand (the low byte keeps the DOS bits).
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;
// A Unix mode sits in the high 16 bits: a regular file with mode 644, and a directory with mode
// 755 whose low byte also sets the DOS directory bit 0x10.
constexpr uint32_t kFileAttributes = 0100644u << 16;
constexpr uint32_t kFolderAttributes = (040755u << 16) | 0x10;
constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint64_t kMaxClassic = 0xFFFFFFFFull;
constexpr size_t kMaxEntries = 0xFFFF;
constexpr size_t kOutChunk = 256 * 1024;

// Serialises ZIP fields little-endian: U16(0x1234) appends 0x34, then 0x12.
class Bytes {
public:
    void U16(uint16_t v) {
        data_.push_back(static_cast<uint8_t>(v));
        data_.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Text(std::string_view s) { data_.insert(data_.end(), s.begin(), s.end()); }
    void U8(uint8_t v) { data_.push_back(v); }
    const uint8_t* data() const { return data_.data(); }
    size_t size() const { return data_.size(); }

private:
    std::vector<uint8_t> data_;
};

// DOS date and time fields of the file's time (as recorded, in UTC), clamped to
// the range the format can hold.
void DosDateTime(const FILETIME& time, uint16_t& dosTime, uint16_t& dosDate) {
    common::CivilTime c;
    // A time that cannot be converted, or falls before 1980, becomes 00:00:00 on 1980-01-01, the
    // earliest value the format holds.
    if (!common::FileTimeToCivil(time, c) || c.year < 1980) {
        dosTime = 0;
        dosDate = (1 << 5) | 1; // 1980-01-01
        return;
    }
    // The year has 7 bits counted from 1980, so 2107 is the last year it can hold.
    if (c.year > 2107)
        c = {2107, 12, 31, 23, 59, 58, 0};
    // Seconds are stored halved and rounded down: 14:30:47 gives (14<<11)|(30<<5)|23 = 29655.
    dosTime = static_cast<uint16_t>((c.hour << 11) | (c.minute << 5) | (c.second / 2));
    dosDate = static_cast<uint16_t>(((c.year - 1980) << 9) | (c.month << 5) | c.day);
}

uint32_t UnixTime(const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601; this is the tick count at 1970-01-01, so earlier
    // times become 0 and times past the 32-bit range are capped.
    constexpr uint64_t k1970 = 116444736000000000ull;
    if (ticks < k1970)
        return 0;
    const uint64_t seconds = (ticks - k1970) / 10'000'000;
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

// Nine bytes in all (id, size, flags, time), which is why both headers give 9 as the extra-field
// length.
void TimestampExtra(Bytes& b, uint32_t unixTime) {
    b.U16(kExtendedTimestampId);
    b.U16(5);
    b.U8(1); // modification time present
    b.U32(unixTime);
}

void CheckNameLength(std::string_view name) {
    // The length must fit the 16-bit name-length field; a folder's slash is already added when
    // AddFolder checks.
    if (name.empty() || name.size() > 0xFFFF - 1)
        throw common::Exception("ZIP entry name is empty or too long");
}

} // namespace

// open turns true only after deflateInit2 succeeds, so the destructor never ends a stream that was
// never started. in and out are 64-bit so sizes past 4 GiB are caught, not wrapped.
struct ZipWriter::Stream {
    z_stream z{};
    bool open = false;
    uint32_t crc = 0;
    uint64_t in = 0;
    uint64_t out = 0;
    ~Stream() {
        if (open)
            deflateEnd(&z);
    }
};

ZipWriter::ZipWriter(IByteSink& sink, int level) : sink_(sink), level_(level), out_(kOutChunk) {}

ZipWriter::~ZipWriter() = default;

void ZipWriter::Emit(const uint8_t* data, size_t size) {
    // The check comes before the sink is written, so a refused record leaves no partial bytes. It
    // also keeps offset_ within 32 bits, so the uint32_t casts of offsets and sizes elsewhere
    // cannot truncate.
    if (offset_ + size > kMaxClassic)
        throw common::Exception("The archive would exceed 4 GiB");
    sink_.Write(data, size);
    offset_ += size;
}

void ZipWriter::CheckEntryCount() const {
    // Called before an entry is added, so at most 65535 entries exist and the 16-bit counts in the
    // end record stay exact.
    if (entries_.size() >= kMaxEntries)
        throw common::Exception("The archive would hold more than 65535 entries");
}

void ZipWriter::WriteLocalHeader(const Entry& e) {
    Bytes b;
    b.U32(kLocalHeaderSignature);
    b.U16(kVersionNeeded);
    b.U16(e.flags);
    b.U16(e.method);
    b.U16(e.dosTime);
    b.U16(e.dosDate);
    // For a file these three are still zero here; kFlagDescriptor tells readers that the real
    // values follow the data.
    b.U32(e.crc);
    b.U32(e.compressed);
    b.U32(e.uncompressed);
    b.U16(static_cast<uint16_t>(e.name.size()));
    b.U16(9);
    b.Text(e.name);
    TimestampExtra(b, e.unixTime);
    Emit(b.data(), b.size());
}

void ZipWriter::AddFolder(std::string_view utf8Name, const FILETIME& modified) {
    if (stream_ || finished_)
        throw common::Exception("ZIP writer used out of order");
    CheckEntryCount();
    Entry e{};
    e.name = std::string(utf8Name) + "/";
    CheckNameLength(e.name);
    e.flags = kFlagUtf8;
    e.method = kMethodStored;
    DosDateTime(modified, e.dosTime, e.dosDate);
    e.unixTime = UnixTime(modified);
    // The local header starts at the current offset, and the central directory later points back
    // to it.
    e.localOffset = static_cast<uint32_t>(offset_);
    e.externalAttributes = kFolderAttributes;
    WriteLocalHeader(e);
    entries_.push_back(std::move(e));
}

void ZipWriter::BeginFile(std::string_view utf8Name, const FILETIME& modified) {
    if (stream_ || finished_)
        throw common::Exception("ZIP writer used out of order");
    CheckEntryCount();
    Entry e{};
    e.name = std::string(utf8Name);
    CheckNameLength(e.name);
    e.flags = kFlagUtf8 | kFlagDescriptor;
    e.method = kMethodDeflated;
    DosDateTime(modified, e.dosTime, e.dosDate);
    e.unixTime = UnixTime(modified);
    e.localOffset = static_cast<uint32_t>(offset_);
    e.externalAttributes = kFileAttributes;
    WriteLocalHeader(e);
    entries_.push_back(std::move(e));

    auto stream = std::make_unique<Stream>();
    // Raw deflate: the ZIP entry carries its own CRC-32, not zlib's header.
    if (deflateInit2(&stream->z, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw common::Exception("Cannot start the compressor");
    stream->open = true;
    stream->crc = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    stream_ = std::move(stream);
}

void ZipWriter::Deflate(const uint8_t* data, size_t size, int flush) {
    z_stream& z = stream_->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    // Each pass gives zlib the whole out_ buffer and emits what it produced.
    for (;;) {
        z.next_out = out_.data();
        z.avail_out = static_cast<uInt>(out_.size());
        const int rc = deflate(&z, flush);
        if (rc == Z_STREAM_ERROR)
            throw common::Exception("The compressor failed");
        const size_t produced = out_.size() - z.avail_out;
        if (produced) {
            Emit(out_.data(), produced);
            stream_->out += produced;
        }
        // With Z_FINISH, the loop runs until zlib reports the stream's end. Otherwise it stops
        // once all input is taken and the buffer was not filled, since a full buffer may leave
        // output still pending.
        if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0))
            break;
    }
}

void ZipWriter::WriteFileData(const uint8_t* data, size_t size) {
    if (!stream_)
        throw common::Exception("ZIP writer used out of order");
    // zlib counts in 32-bit units: feed it in slices.
    while (size > 0) {
        // Slices of 1 GiB: a 3 GiB buffer goes in as three calls.
        const size_t slice = size > (1u << 30) ? (1u << 30) : size;
        stream_->crc = static_cast<uint32_t>(crc32(stream_->crc, data, static_cast<uInt>(slice)));
        stream_->in += slice;
        // The total is checked before the slice is compressed, so nothing of an over-large file is
        // emitted past the limit.
        if (stream_->in > kMaxClassic)
            throw common::Exception("A file larger than 4 GiB cannot be archived");
        Deflate(data, slice, Z_NO_FLUSH);
        data += slice;
        size -= slice;
    }
}

void ZipWriter::EndFile() {
    if (!stream_)
        throw common::Exception("ZIP writer used out of order");
    // Flushes the compressor's remaining output before the sizes are read.
    Deflate(nullptr, 0, Z_FINISH);
    Entry& e = entries_.back();
    e.crc = stream_->crc;
    e.compressed = static_cast<uint32_t>(stream_->out);
    e.uncompressed = static_cast<uint32_t>(stream_->in);
    // Releasing the stream reopens the writer for the next entry or for Finish.
    stream_.reset();
    Bytes b;
    b.U32(kDescriptorSignature);
    b.U32(e.crc);
    b.U32(e.compressed);
    b.U32(e.uncompressed);
    Emit(b.data(), b.size());
}

void ZipWriter::Finish() {
    if (stream_ || finished_)
        throw common::Exception("ZIP writer used out of order");
    // The directory's start offset and its size go into the end record.
    const uint64_t start = offset_;
    for (const Entry& e : entries_) {
        Bytes b;
        b.U32(kCentralHeaderSignature);
        b.U16(kVersionMadeBy);
        b.U16(kVersionNeeded);
        b.U16(e.flags);
        b.U16(e.method);
        b.U16(e.dosTime);
        b.U16(e.dosDate);
        b.U32(e.crc);
        b.U32(e.compressed);
        b.U32(e.uncompressed);
        b.U16(static_cast<uint16_t>(e.name.size()));
        b.U16(9);
        b.U16(0); // comment
        b.U16(0); // disk
        b.U16(0); // internal attributes
        b.U32(e.externalAttributes);
        b.U32(e.localOffset);
        b.Text(e.name);
        TimestampExtra(b, e.unixTime);
        Emit(b.data(), b.size());
    }
    const uint64_t size = offset_ - start;
    Bytes b;
    b.U32(kEndSignature);
    b.U16(0);
    b.U16(0);
    // The entries on this disk and the total are the same, since the archive is written as a
    // single disk.
    b.U16(static_cast<uint16_t>(entries_.size()));
    b.U16(static_cast<uint16_t>(entries_.size()));
    b.U32(static_cast<uint32_t>(size));
    b.U32(static_cast<uint32_t>(start));
    b.U16(0);
    Emit(b.data(), b.size());
    finished_ = true;
}

} // namespace orva
