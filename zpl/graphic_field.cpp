/*
 * Turns the data of a ZPL graphic field into a packed image of bytesPerRow bytes per row, two hex
 * nibbles per byte. DecodeGraphicField checks the format letter and the size, makes a zeroed
 * image, then picks a decoder. Text starting ":Z64:" or ":B64:" must pass GraphicFieldCrc before
 * its base64 text is decoded, and is then inflated with zlib for Z64. Otherwise format 'A' runs
 * the hex text, with its repeat letters and row codes, through NibbleWriter, and 'B' copies raw
 * bytes. Every failure fills a reason text and returns false, and the output image stays empty.
 */
#include "zpl/graphic_field.h"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cstring>

#include "common/text.h"

namespace TmZpl {
namespace {

using orva::common::HexDigitValue;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A printable form of one input byte for a reason text.
std::string ShowByte(char c) {
    // The byte is widened unsigned so that bytes above 0x7f print as two hex digits rather than
    // negative numbers: 'Q' shows as 'Q', a newline as 0x0A.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x21 && b < 0x7f)
        return fmt::format("'{}'", c);
    return fmt::format("0x{:02X}", b);
}

// Writes nibbles into the image row by row; what is never written stays white.
class NibbleWriter {
  public:
    // Each byte holds two nibbles, so rows of 3 bytes are 6 nibbles long; the total comes from the
    // size of bits, which the caller has already set.
    explicit NibbleWriter(GraphicImage& image)
        : image_(image), rowNibbles_(int64_t{image.bytesPerRow} * 2),
          totalNibbles_(int64_t(image.bits.size()) * 2) {}

    bool Full() const { return pos_ >= totalNibbles_; }
    int64_t ColumnInRow() const { return pos_ % rowNibbles_; }

    // Put ORs into bytes that start at zero, so each nibble is written only once; an even position
    // fills the high half. Value 0xA at position 0 and 0x5 at position 1 give 0xA5. Writes past
    // the end are dropped.
    void Put(int value) {
        if (Full())
            return;
        uint8_t& byte = image_.bits[size_t(pos_ / 2)];
        byte |= (pos_ % 2 == 0) ? uint8_t(value << 4) : uint8_t(value);
        ++pos_;
    }

    // ',' and '!': the rest of the row in white or black. At a row's start the whole row.
    void FillRestOfRow(int value) {
        // The end is the next row boundary, capped at the image end. With 6 nibbles a row,
        // position 8 ends at 12 and fills 4 nibbles; position 6 also ends at 12 and fills the
        // whole row.
        const int64_t end = std::min(totalNibbles_, (pos_ / rowNibbles_ + 1) * rowNibbles_);
        while (pos_ < end)
            Put(value);
    }

    // ':': the rest of the row as in the row above (the first row has none: white).
    void CopyRestOfRowFromAbove() {
        const int64_t end = std::min(totalNibbles_, (pos_ / rowNibbles_ + 1) * rowNibbles_);
        while (pos_ < end) {
            // The nibble one row up was written earlier, so it can be read before this row
            // overwrites anything.
            const int64_t above = pos_ - rowNibbles_;
            int value = 0;
            if (above >= 0) {
                const uint8_t byte = image_.bits[size_t(above / 2)];
                value = (above % 2 == 0) ? byte >> 4 : byte & 0x0f;
            }
            Put(value);
        }
    }

  private:
    GraphicImage& image_;
    const int64_t rowNibbles_;
    const int64_t totalNibbles_;
    int64_t pos_ = 0;
};

// The repeat count a compression letter stands for, 0 when the byte is none.
int RepeatCount(char c) {
    // G to Y stand for 1 to 19, and g to z for 20 to 400 in steps of 20: 'I' is 3, 'h' is 40.
    if (c >= 'G' && c <= 'Y')
        return c - 'G' + 1;
    if (c >= 'g' && c <= 'z')
        return (c - 'g' + 1) * 20;
    return 0;
}

bool DecodeAsciiHex(std::string_view data, GraphicImage& image, std::string& reason) {
    NibbleWriter writer(image);
    int repeat = 0;      // the letters read so far for the next digit
    size_t repeatAt = 0; // where they began, for the reason
    // Once the image is full, the rest of the data is not read and cannot cause an error.
    for (size_t i = 0; i < data.size() && !writer.Full(); ++i) {
        const char c = data[i];
        if (IsBlank(c))
            continue;
        if (const int count = RepeatCount(c)) {
            if (repeat == 0)
                repeatAt = i;
            // Letters add up until a digit comes: "hI" gives 43.
            repeat += count;
            continue;
        }
        // A negative value marks a byte that is not a hex digit.
        const int value = HexDigitValue(c);
        // Pending repeat letters must be followed by a digit; a ',', '!' or ':' right after them
        // is refused.
        if (value < 0 && repeat > 0) {
            reason =
                fmt::format("repeat count at offset {} is not followed by a hex digit", repeatAt);
            return false;
        }
        if (value >= 0) {
            // A digit without letters is written once, so "hIF" writes F 43 times, stopping early
            // if the image fills.
            for (int n = std::max(repeat, 1); n > 0 && !writer.Full(); --n)
                writer.Put(value);
            repeat = 0;
        } else if (c == ',') {
            writer.FillRestOfRow(0);
        } else if (c == '!') {
            writer.FillRestOfRow(0xf);
        } else if (c == ':') {
            writer.CopyRestOfRowFromAbove();
        } else {
            reason = fmt::format("unexpected {} at offset {} of the hex data", ShowByte(c), i);
            return false;
        }
    }
    // Repeat letters at the very end of the data have no digit to repeat.
    if (repeat > 0) {
        reason = fmt::format("repeat count at offset {} is not followed by a hex digit", repeatAt);
        return false;
    }
    return true;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Standard base64, '=' padding optional, line breaks allowed. At most `limit` bytes are
// produced; more is an error, since the caller knows the largest sound result.
bool DecodeBase64(std::string_view text, size_t limit, std::vector<uint8_t>& out,
                  std::string& reason) {
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    // Blanks may stand anywhere. After the first '=', only blanks and further '=' may follow; a
    // digit after padding is refused.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsBlank(c))
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = Base64Value(c);
        if (v < 0 || padding) {
            reason = fmt::format("unexpected {} at offset {} of the base64 data", ShowByte(c), i);
            return false;
        }
        // acc gathers 6 bits per digit and bits counts those not yet output. 'T' (19) then 'W'
        // (22) give acc 1238 with 12 bits; 8 are taken and 4 are left, and 1238 >> 4 is 77. Higher
        // bits shifted out of acc were already output.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The check runs before the push, so exactly limit bytes are still accepted.
            if (out.size() == limit) {
                reason = fmt::format("base64 data holds more than {} bytes", limit);
                return false;
            }
            out.push_back(uint8_t(acc >> bits));
        }
    }
    // One base64 digit alone cannot make a byte: the text was cut.
    if (bits >= 6) {
        reason = "base64 data ends in the middle of a byte";
        return false;
    }
    return true;
}

// zlib-wrapped deflate data into exactly `expected` bytes.
bool Inflate(const std::vector<uint8_t>& packed, size_t expected, std::vector<uint8_t>& out,
             std::string& reason) {
    // Zero-initialising the stream leaves the allocator fields null, so zlib uses its default
    // allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        reason = "zlib could not start";
        return false;
    }
    // One byte of room beyond the image tells a longer stream from a fitting one.
    out.assign(expected + 1, 0);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = uInt(packed.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // One call with Z_FINISH over all the input. Only Z_STREAM_END means the whole zlib stream,
    // checksum included, was decoded.
    const int rc = inflate(&z, Z_FINISH);
    const size_t produced = z.total_out;
    // The message is copied before inflateEnd releases the stream.
    const char* message = z.msg;
    std::string zlibMessage = message ? message : "";
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        if (produced != expected) {
            reason = fmt::format("Z64 data inflates to {} bytes, the field holds {}", produced,
                                 expected);
            return false;
        }
        out.resize(expected);
        return true;
    }
    // Output room used up means the stream holds more than the image. A Z_BUF_ERROR with room
    // left, or input used up before the end, means the stream was cut.
    if (rc == Z_BUF_ERROR && z.avail_out == 0) {
        reason = fmt::format("Z64 data inflates to more than the field's {} bytes", expected);
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0)) {
        reason = fmt::format("Z64 data is truncated (inflated {} of {} bytes)", produced, expected);
    } else {
        reason = fmt::format("Z64 data is not valid zlib data ({})",
                             zlibMessage.empty() ? "error " + std::to_string(rc) : zlibMessage);
    }
    return false;
}

// ":Z64:" or ":B64:" followed by the base64 text, ':' and four hex digits of CRC.
bool DecodeBase64Form(std::string_view data, GraphicImage& image, std::string& reason) {
    // The caller has matched the form with StartsWithBase64Form, so data holds at least ":Z64:" or
    // ":B64:", and the base64 text starts after those five bytes.
    const bool zipped = data[1] == 'Z';
    const std::string_view form = zipped ? "Z64" : "B64";
    std::string_view rest = data.substr(5);
    // The last colon is taken because the base64 alphabet has no ':'.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        reason = fmt::format("{} data has no CRC", form);
        return false;
    }
    const std::string_view text = rest.substr(0, colon);
    const std::string_view crcText = TrimBlanks(rest.substr(colon + 1));
    uint32_t crc = 0;
    // The CRC must be exactly four hex digits; crc is still built from the bad ones so the loop
    // stays simple.
    bool crcValid = crcText.size() == 4;
    for (char c : crcText) {
        const int v = HexDigitValue(c);
        crcValid = crcValid && v >= 0;
        crc = (crc << 4) | uint32_t(v < 0 ? 0 : v);
    }
    if (!crcValid) {
        reason = fmt::format("{} CRC \"{}\" is not four hex digits", form,
                             crcText.substr(0, std::min<size_t>(crcText.size(), 16)));
        return false;
    }
    // The CRC covers the base64 text exactly as written, blanks included.
    const uint16_t actual = GraphicFieldCrc(text);
    if (actual != crc) {
        reason = fmt::format("{} CRC mismatch: the field says {:04X}, the data gives {:04X}", form,
                             crc, actual);
        return false;
    }
    const size_t size = image.bits.size();
    std::vector<uint8_t> bytes;
    // Packed data is never much larger than what it packs (stored blocks, or fixed codes of
    // nine bits at most a byte): anything longer is refused before it is decoded.
    const size_t limit = zipped ? size + size / 8 + 1024 : size;
    if (!DecodeBase64(text, limit, bytes, reason))
        return false;
    if (zipped) {
        std::vector<uint8_t> inflated;
        if (!Inflate(bytes, size, inflated, reason))
            return false;
        image.bits = std::move(inflated);
        return true;
    }
    // B64 must fill the image exactly, with no short data and no extra bytes.
    if (bytes.size() != size) {
        reason = fmt::format("B64 data holds {} bytes, the field holds {}", bytes.size(), size);
        return false;
    }
    image.bits = std::move(bytes);
    return true;
}

bool StartsWithBase64Form(std::string_view data) {
    return data.size() >= 5 && data[0] == ':' && data[4] == ':' &&
           (data.substr(1, 3) == "Z64" || data.substr(1, 3) == "B64");
}

} // namespace

uint16_t GraphicFieldCrc(std::string_view base64Text) {
    // The table is built once, on first use: MSB-first CRC-16 with polynomial 0x1021. The running
    // CRC starts at 0 and has no final XOR.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 8;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
            t[i] = uint16_t(crc);
        }
        return t;
    }();
    uint16_t crc = 0;
    for (char c : base64Text)
        crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ uint8_t(c)) & 0xff]);
    return crc;
}

bool DecodeGraphicField(char format, int32_t binaryByteCount, int32_t graphicFieldCount,
                        int32_t bytesPerRow, std::string_view data, GraphicImage& out,
                        std::string& reason) {
    // Reset first, so every failure leaves out empty and reason holding only this call's text.
    out = GraphicImage{};
    reason.clear();
    if (format != 'A' && format != 'B' && format != 'C') {
        reason = fmt::format("unknown graphic field format {}", ShowByte(format));
        return false;
    }
    if (bytesPerRow <= 0 || graphicFieldCount <= 0) {
        reason = fmt::format("graphic field of {} bytes in rows of {} bytes is empty",
                             graphicFieldCount, bytesPerRow);
        return false;
    }
    if (bytesPerRow > kGraphicMaxBytesPerRow) {
        reason = fmt::format("rows of {} bytes are wider than a label ({} bytes at most)",
                             bytesPerRow, kGraphicMaxBytesPerRow);
        return false;
    }
    // Rows are rounded up in 64 bits: 10 bytes in rows of 3 make 4 rows and 12 zeroed bytes, the
    // last row partly padding.
    const int64_t rows = (int64_t{graphicFieldCount} + bytesPerRow - 1) / bytesPerRow;
    if (rows > kGraphicMaxRows) {
        reason =
            fmt::format("{} rows are longer than a label ({} rows at most)", rows, kGraphicMaxRows);
        return false;
    }

    GraphicImage image;
    image.bytesPerRow = bytesPerRow;
    image.rows = int32_t(rows);
    image.bits.assign(size_t(rows) * size_t(bytesPerRow), 0);

    // The base64 forms may follow any format letter; the tokenizer may leave blanks before them.
    const std::string_view trimmed = TrimBlanks(data);
    bool ok = false;
    if (StartsWithBase64Form(trimmed)) {
        ok = DecodeBase64Form(trimmed, image, reason);
    } else if (format == 'A') {
        // The hex decoder gets the untrimmed data, since it skips blanks itself.
        ok = DecodeAsciiHex(data, image, reason);
    } else if (format == 'B') {
        // Binary data is the image bytes as they are, binaryByteCount of them.
        if (binaryByteCount <= 0) {
            reason = fmt::format("binary graphic field declares {} bytes", binaryByteCount);
        } else if (data.size() < size_t(binaryByteCount)) {
            reason = fmt::format("binary data ends after {} of its {} bytes", data.size(),
                                 binaryByteCount);
        } else if (binaryByteCount > graphicFieldCount) {
            reason = fmt::format("binary data of {} bytes is larger than the field's {} bytes",
                                 binaryByteCount, graphicFieldCount);
        } else {
            // Checked against graphicFieldCount, which bits covers, so the copy fits; bytes after
            // it stay zero.
            std::memcpy(image.bits.data(), data.data(), size_t(binaryByteCount));
            ok = true;
        }
    } else {
        // Format 'C' is only accepted in the base64 forms above.
        reason = "compressed binary graphic fields are not supported";
    }
    if (!ok)
        return false;
    out = std::move(image);
    return true;
}

} // namespace TmZpl
