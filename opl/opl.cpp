/*
 * Supplies the fixed length of each command byte, diagnostic helpers for the iterator, and
 * OplLabelBuilder, which joins a job's bytes in this order: the commands before, a 12-byte header
 * holding the line count at byte 4 and the pixels per line at byte 8, the raster lines, then the
 * commands after. BuildOneLabelJob fills a builder with fixed commands and given lines and trims
 * blank lines at the end before building.
 */
#include "opl/opl.h"

#include <algorithm>

#include "common/trace.h"

namespace orva {

namespace {
struct LengthTable {
    std::array<uint8_t, 256> length{};
    // Filled at compile time. Any byte not listed keeps length 0.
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
        length['D'] = 12;
        length['Z'] = 17;
    }
};
constexpr LengthTable kLengths;
} // namespace

uint32_t OplFixedLength(uint8_t command) { return kLengths.length[command]; }


COplIterator COplIterator::operator++(int) {
    COplIterator before = *this;
    ++*this;
    return before;
}

namespace detail {
const std::array<uint8_t, 256> kOplFixedLength = kLengths.length;

// Returns false so that a caller can report the error and fail in one statement.
bool TraceNonEsc(uint8_t value) {
    common::OrvaDebugPrint("[%d:%s,%04d] Unexpected data - non-ESC: %d", 217,
                           "COplIterator::ReadNext", 37, static_cast<int>(value));
    return false;
}

bool TraceUnsupported(uint8_t command) {
    common::OrvaDebugPrint("[%d:%s,%04d] Unsupported varlen command: %d", 217,
                           "COplIterator::ReadNext", 47, static_cast<int>(command));
    return false;
}
} // namespace detail

OplLabelBuilder::OplLabelBuilder() : header{0x1B, 0x44, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0} {}

uint32_t OplLabelBuilder::LineCount() const { return ReadLe32(header.data() + 4); }
uint32_t OplLabelBuilder::PixelsPerLine() const { return ReadLe32(header.data() + 8); }
void OplLabelBuilder::SetLineCount(uint32_t count) { WriteLe32(header.data() + 4, count); }
void OplLabelBuilder::SetPixelsPerLine(uint32_t pixels) { WriteLe32(header.data() + 8, pixels); }

void OplLabelBuilder::SetLines(std::vector<Bytes>&& newLines) {
    lines = std::move(newLines);
    SetLineCount(static_cast<uint32_t>(lines.size()));
    // The width comes from the first line only: a 48-byte line gives 384 pixels. With no lines,
    // both fields are 0.
    SetPixelsPerLine(lines.empty() ? 0u : static_cast<uint32_t>(8 * lines.front().size()));
}

// Drops trailing lines whose bytes are all zero and updates the line count but not the width. It
// returns the count from before: with 5 lines, the last two blank, 3 remain and 5 is returned. If
// every line is blank, none remain.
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

Bytes OplLabelBuilder::Build() const {
    // Sums all parts first so that out is allocated once.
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
    builder.SetLines(std::move(lines));
    // Trimming runs after SetLines, so the header's line count matches the lines that get built.
    builder.TrimTrailingBlankLines();
    return builder.Build();
}

} // namespace orva
