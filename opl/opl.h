// The printers' native command stream: framing of escape commands, a reader that
// walks a stream command by command, and the writer of the one-label job.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "common/bytes.h"

namespace orva {

// Fixed length of the command whose command byte is `command`, counted from the
// ESC byte; the data of D and Z comes on top. 0 for an unsupported command.
uint32_t OplFixedLength(uint8_t command);

// One command inside a stream: its first byte and its total length (header and data).
struct OplCommand {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
};

// A forward iterator over a stream it does not own. The default-constructed
// iterator is the end iterator; every other iterator becomes it when a read fails.
class COplIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = OplCommand;
    using difference_type = std::ptrdiff_t;
    using pointer = const OplCommand*;
    using reference = const OplCommand&;

    COplIterator() = default;
    COplIterator(const uint8_t* stream, uint64_t length) : stream_(stream), length_(length) {
        if (!ReadNext())
            BecomeEnd();
    }

    reference operator*() const { return current_; }
    pointer operator->() const { return &current_; }
    COplIterator& operator++() {
        if (!ReadNext())
            BecomeEnd();
        return *this;
    }
    COplIterator operator++(int);

    bool operator==(const COplIterator& other) const {
        return stream_ == other.stream_ && length_ == other.length_ &&
               position_ == other.position_;
    }
    bool operator!=(const COplIterator& other) const { return !(*this == other); }

    // Reads the command at the position; false when there is none to read.
    bool ReadNext();

    bool AtEnd() const { return stream_ == nullptr && length_ == 0 && position_ == 0; }
    uint64_t position() const { return position_; }

private:
    void BecomeEnd() { *this = COplIterator(); }

    const uint8_t* stream_ = nullptr;
    uint64_t length_ = 0;
    uint64_t position_ = 0;
    OplCommand current_;
};

// Iterating a whole stream: for (const OplCommand& c : OplCommands(data, n)) ...
struct OplCommands {
    const uint8_t* data;
    uint64_t length;
    COplIterator begin() const { return COplIterator(data, length); }
    COplIterator end() const { return COplIterator(); }
};

namespace detail {
extern const std::array<uint8_t, 256> kOplFixedLength;
// The trace lines of a walk that ends on a bad byte; both return false.
bool TraceNonEsc(uint8_t value);
bool TraceUnsupported(uint8_t command);
} // namespace detail

// Inline: a stream of small commands is walked at memory speed.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool COplIterator::ReadNext() {
    if (stream_ == nullptr || position_ > length_)
        return false;
    const uint64_t remaining = length_ - position_;
    if (remaining < 2)
        return false;
    const uint8_t* p = stream_ + position_;
    if (p[0] != 0x1B)
        return detail::TraceNonEsc(p[0]);
    const uint32_t fixed = detail::kOplFixedLength[p[1]];
    if (fixed == 0)
        return detail::TraceUnsupported(p[1]);
    if (remaining < fixed)
        return false;
    // The length is chosen by branches rather than taken from the table load:
    // a predicted branch lets the next command's read start before this one's
    // command byte has arrived, which doubles the walk's speed on long streams
    // of small commands.
    uint64_t total;
    switch (fixed) {
    case 2: total = 2; break;
    case 3: total = 3; break;
    case 4: total = 4; break;
    case 6: total = 6; break;
    case 7: total = 7; break;
    case 10: total = 10; break;
    default: // D and Z carry data
        if (p[1] == 'D') {
            // 32-bit arithmetic throughout, as the printers compute it.
            const uint32_t bits = static_cast<uint32_t>(p[2]) * ReadLe32(p + 8);
            const uint32_t bytesPerLine = bits / 8 + ((bits % 8) != 0 ? 1u : 0u);
            total = 12 + static_cast<uint64_t>(static_cast<uint32_t>(bytesPerLine * ReadLe32(p + 4)));
        } else {
            total = 17u + static_cast<uint64_t>(ReadLe32(p + 3));
        }
        if (remaining < total)
            return false;
    }
    current_.data = p;
    current_.length = total;
    position_ += total;
    return true;
}

// Assembles one raster block with the commands around it.
class OplLabelBuilder {
public:
    OplLabelBuilder();

    // The 12-byte D header: 1B 44, bits per pixel, second parameter, line count
    // (LE32), pixels per line (LE32).
    std::array<uint8_t, 12> header;
    std::vector<Bytes> lines;
    std::vector<Bytes> commandsBefore;
    std::vector<Bytes> commandsAfter;

    // Replaces the lines; line count := their number, pixels per line := 8 x the
    // byte length of the first line (0 without lines).
    void SetLines(std::vector<Bytes>&& newLines);
    // Drops all-zero lines from the end; returns the line count before trimming.
    uint32_t TrimTrailingBlankLines();
    Bytes Build() const;

    uint32_t LineCount() const;
    uint32_t PixelsPerLine() const;

private:
    void SetLineCount(uint32_t count);
    void SetPixelsPerLine(uint32_t pixels);
};

// The one-label job of the converters: s(1), n(1), the one-bit raster block, E, Q,
// with trailing blank lines trimmed.
Bytes BuildOneLabelJob(std::vector<Bytes>&& lines);

} // namespace orva
