// ^GF graphic fields: the image data of a ^GF command decoded into a one-bit bitmap.
//
// The forms a label may carry:
// - 'A' ASCII hexadecimal, two digits a byte, with the compression letters: G..Y repeat the
//   next digit 1..19 times, g..z 20..400 times (letters add up, "hIF" is 43 F nibbles),
//   ',' fills the rest of the row with zeros, '!' with ones, ':' repeats the previous row;
// - 'B' binary: the image bytes themselves, binaryByteCount of them;
// - ":Z64:" base64 of zlib-deflated image bytes, or ":B64:" plain base64, each followed by
//   ':' and the CRC-16 of the base64 text as four hexadecimal digits (any format letter).
// The compressed binary form 'C' without one of the base64 forms is not read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace TmZpl {

// 1 bit a pixel, rows of bytesPerRow bytes, first pixel in the most significant bit, 1 = black.
struct GraphicImage {
    int32_t bytesPerRow = 0, rows = 0;
    std::vector<uint8_t> bits; // bytesPerRow * rows bytes
};

// The largest image taken: the largest label the engine draws, 3600 x 21600 dots. A field
// that declares more is refused before anything is allocated.
inline constexpr int32_t kGraphicMaxBytesPerRow = 3600 / 8;
inline constexpr int32_t kGraphicMaxRows = 21600;

// format: 'A' ASCII hex (incl. compression letters), 'B' binary, 'C' compressed binary;
// data: the raw text after the ^GF command's fourth comma up to the next command prefix
// (may itself hold commas, colons and '!'), or ":Z64:...:crc" / ":B64:...:crc".
// graphicFieldCount is the image's size in bytes, bytesPerRow its row length: the image has
// ceil(graphicFieldCount / bytesPerRow) rows; data that ends early leaves the rest white.
// On a malformed field (byte count, bad CRC, truncated compression...) returns false with a
// reason, and out is left empty.
bool DecodeGraphicField(char format, int32_t binaryByteCount, int32_t graphicFieldCount,
                        int32_t bytesPerRow, std::string_view data, GraphicImage& out,
                        std::string& reason);

// The check value a ":Z64:" / ":B64:" field carries after its base64 text: CRC-16 with the
// polynomial 0x1021, initial value 0, no reflection, over the base64 characters.
uint16_t GraphicFieldCrc(std::string_view base64Text);

} // namespace TmZpl
