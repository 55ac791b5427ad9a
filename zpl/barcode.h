// One-dimensional barcodes: Code 39 (ZPL B3), Code 93 (BA) and Code 128 (BC).
// Encode turns field data into a run of bars and spaces with widths in dots.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace TmZpl {

// One element of an encoded run: bit 7 set for a space, clear for a bar; bits
// 0..6 the width in dots.
inline constexpr uint8_t kSpaceBit = 0x80;
inline constexpr uint8_t kWidthMask = 0x7F;

// The dots of an element `width` dots wide: truncated, kept to seven bits, 0
// for a width no int holds.
uint8_t BarcodeDots(float width);

// Where the human-readable line goes.
enum class InterpretationLine : int32_t { None = 0, Below = 1, Above = 2 };

class Barcode {
public:
    virtual ~Barcode() = default;
    // Never fails: data it cannot encode gives an empty or short run.
    virtual std::vector<uint8_t> Encode(std::string_view data, float narrow, float wide) const = 0;

    const char type;                       // '3', 'A' or 'C'
    const std::optional<char> orientation; // N, R, I, B
    const std::optional<int32_t> height;   // bar height in dots
    const InterpretationLine interpretation;

protected:
    Barcode(char type, std::optional<char> orientation, std::optional<int32_t> height,
            InterpretationLine interpretation)
        : type(type), orientation(orientation), height(height), interpretation(interpretation) {}
};

class Barcode1D : public Barcode {
protected:
    using Barcode::Barcode;
};

class Barcode39 final : public Barcode1D {
public:
    Barcode39(std::optional<char> orientation, std::optional<int32_t> height,
              InterpretationLine interpretation, bool checkDigit);
    std::vector<uint8_t> Encode(std::string_view data, float narrow, float wide) const override;
    const bool checkDigit; // mod 43
};

class Barcode93 final : public Barcode1D {
public:
    Barcode93(std::optional<char> orientation, std::optional<int32_t> height,
              InterpretationLine interpretation);
    std::vector<uint8_t> Encode(std::string_view data, float narrow, float wide) const override;
};

class Barcode128 final : public Barcode1D {
public:
    // mode 'A' switches code sets automatically; any other mode uses code set B.
    Barcode128(std::optional<char> orientation, std::optional<int32_t> height,
               InterpretationLine interpretation, bool checkDigit, uint8_t mode);
    std::vector<uint8_t> Encode(std::string_view data, float narrow, float wide) const override;
    const bool checkDigit; // stored, not used by Encode
    const uint8_t mode;
};

} // namespace TmZpl
