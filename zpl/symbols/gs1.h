// GS1 element strings: application identifiers (AIs) and their data, as the
// symbols carry them (FNC1 or GS between variable-length fields) and as the
// human-readable line shows them ("(01)...(10)...").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TmZpl::symbols {

struct Gs1Element {
    std::string ai;
    std::string data;
};

// The number of digits of the AI that `digits` begins with (2, 3 or 4), or 0 when
// it begins with no known AI.
size_t Gs1AiLength(std::string_view digits);

// The number of data characters of an AI whose data length is fixed by its first
// two digits, or 0 when its data is of variable length (and must be ended by FNC1
// when another element follows).
size_t Gs1FixedDataLength(std::string_view ai);

// Splits "(01)09501101530003(10)ABC" into elements. Spaces between elements are
// dropped. False when the text does not start with "(" or an AI is not digits.
bool SplitGs1Parenthesised(std::string_view text, std::vector<Gs1Element>& out);

// Splits a raw element string ("0109501101530003" "10ABC" ...), where `separator`
// ends a variable-length field. False when an AI is unknown or a fixed field is
// cut short.
bool SplitGs1Raw(std::string_view raw, char separator, std::vector<Gs1Element>& out);

// "(01)09501101530003(10)ABC": the human-readable form.
std::string Gs1Text(const std::vector<Gs1Element>& elements);

} // namespace TmZpl::symbols
