/*
 * Implements the OPL command framing: a table of fixed command lengths, the iterator that walks a
 * buffer command by command, and the builder that lays out one raster block between its
 * surrounding commands. BuildOneLabelJob fills the builder, trims blank lines and flattens
 * everything into one byte vector.
 */
#include "print/opl.h"

#include <algorithm>

#include "logging/trace.h"

namespace orva {

namespace {
constexpr uint8_t kEsc = 0x1B;

// Built at compile time so each lookup is a plain array read; every byte not listed keeps 0, which
// marks an unsupported command.
struct LengthTable {
    std::array<uint8_t, 256> length{};
    constexpr LengthTable() {
        for (uint8_t c : {'*', '@', 'E', 'G', 'P', 'Q', 'U', 'V', 'c', 'd', 'e', 'g', 'h', 'i', 'x'})
            length[c] = 2;
        for (uint8_t c : {'#', 'A', 'C', 'T', 'p', 'q'})
            length[c] = 3;
        for (uint8_t c : {'H', 'L', 'b', 'm', 'n'})
            length[c] = 4;
        for (uint8_t c : {'l', 's', 't'})
            length[c] = 6;
        length['X'] = 7;
        length['M'] = 10;
        // D and Z hold only their header length here; ReadNext adds the data that follows them.
        length['D'] = 12;
        length['Z'] = 17;
    }
};
constexpr LengthTable kLengths;
} // namespace

uint32_t OplFixedLength(uint8_t command) { return kLengths.length[command]; }

// A failed first read makes this equal to the end iterator, so an empty or bad stream yields no
// commands.
COplIterator::COplIterator(const uint8_t* stream, uint64_t length)
    : stream_(stream), length_(length) {
    if (!ReadNext())
        BecomeEnd();
}

COplIterator& COplIterator::operator++() {
    if (!ReadNext())
        BecomeEnd();
    return *this;
}

COplIterator COplIterator::operator++(int) {
    COplIterator before = *this;
    ++*this;
    return before;
}

// Reads only at position_; the caller turns a false into the end iterator, so a stray byte, an
// unknown command or a truncated command ends the walk there.
bool COplIterator::ReadNext() {
    if (stream_ == nullptr)
        return false;
    // Tested before the subtraction below so remaining never wraps; at least ESC and the command
    // byte must be present.
    if (position_ > length_ || length_ - position_ < 2)
        return false;
    const uint64_t remaining = length_ - position_;
    const uint8_t* p = stream_ + position_;
    if (p[0] != kEsc) {
        common::OrvaDebugPrint("[%d:%s,%04d] Unexpected data - non-ESC: %d", 217,
                               "COplIterator::ReadNext", 37, static_cast<int>(p[0]));
        return false;
    }
    const uint32_t fixed = OplFixedLength(p[1]);
    if (fixed == 0) {
        common::OrvaDebugPrint("[%d:%s,%04d] Unsupported varlen command: %d", 217,
                               "COplIterator::ReadNext", 47, static_cast<int>(p[1]));
        return false;
    }
    // Guarantees that the header fields read for D and Z lie inside the buffer.
    if (remaining < fixed)
        return false;
    uint64_t total = fixed;
    // Example: 1 bit per pixel and 203 pixels per line give 203 bits, so 26 bytes per line; with
    // 100 lines the data is 2600 bytes and the total 2612. The product is taken modulo 2^32 before
    // it is added.
    if (p[1] == 'D') {
        // 32-bit arithmetic throughout, as the printers compute it.
        const uint32_t bits = static_cast<uint32_t>(p[2]) * ReadLe32(p + 8);
        const uint32_t bytesPerLine = bits / 8 + ((bits % 8) != 0 ? 1u : 0u);
        const uint32_t dataLength = bytesPerLine * ReadLe32(p + 4);
        total += dataLength;
    } else if (p[1] == 'Z') {
        total += ReadLe32(p + 3);
    }
    if (remaining < total)
        return false;
    current_.data = p;
    current_.length = total;
    position_ += total;
    return true;
}

// Starts as a D header with 1 bit per pixel, second parameter 0, and zero lines and pixels until
// SetLines fills them.
OplLabelBuilder::OplLabelBuilder() : header{0x1B, 0x44, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0} {}

uint32_t OplLabelBuilder::LineCount() const { return ReadLe32(header.data() + 4); }
uint32_t OplLabelBuilder::PixelsPerLine() const { return ReadLe32(header.data() + 8); }
void OplLabelBuilder::SetLineCount(uint32_t count) { WriteLe32(header.data() + 4, count); }
void OplLabelBuilder::SetPixelsPerLine(uint32_t pixels) { WriteLe32(header.data() + 8, pixels); }

void OplLabelBuilder::SetLines(std::vector<Bytes>&& newLines) {
    lines = std::move(newLines);
    SetLineCount(static_cast<uint32_t>(lines.size()));
    // Only the first line sets the width; for example, 26-byte lines give 208 pixels per line.
    SetPixelsPerLine(lines.empty() ? 0u : static_cast<uint32_t>(8 * lines.front().size()));
}

// Pixels per line is left as it was, so trimming every line leaves a header with 0 lines but the
// old width.
uint32_t OplLabelBuilder::TrimTrailingBlankLines() {
    const uint32_t before = static_cast<uint32_t>(lines.size());
    while (!lines.empty()) {
        const Bytes& last = lines.back();
        if (std::any_of(last.begin(), last.end(), [](uint8_t b) { return b != 0; }))
            break;
        lines.pop_back();
    }
    SetLineCount(static_cast<uint32_t>(lines.size()));
    return before;
}

// Sums all pieces first so the output is allocated once; the order is commands before, header,
// lines, commands after.
Bytes OplLabelBuilder::Build() const {
    size_t total = header.size();
    for (const auto* list : {&commandsBefore, &lines, &commandsAfter})
        for (const Bytes& b : *list)
            total += b.size();
    Bytes out;
    out.reserve(total);
    for (const Bytes& c : commandsBefore)
        out.insert(out.end(), c.begin(), c.end());
    out.insert(out.end(), header.begin(), header.end());
    for (const Bytes& l : lines)
        out.insert(out.end(), l.begin(), l.end());
    for (const Bytes& c : commandsAfter)
        out.insert(out.end(), c.begin(), c.end());
    return out;
}

Bytes BuildOneLabelJob(std::vector<Bytes>&& lines) {
    OplLabelBuilder builder;
    builder.commandsBefore.push_back({0x1B, 0x73, 0x01, 0x00, 0x00, 0x00});
    builder.commandsBefore.push_back({0x1B, 0x6E, 0x01, 0x00});
    builder.commandsAfter.push_back({0x1B, 0x45});
    builder.commandsAfter.push_back({0x1B, 0x51});
    // Lines are set before trimming because the trim rewrites the line count stored in the header.
    builder.SetLines(std::move(lines));
    builder.TrimTrailingBlankLines();
    return builder.Build();
}

} // namespace orva
