// ZPL input cut into tokens, one per command, and the small parsing aids every
// command's parameter reader uses. Tokens are views into the caller's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace TmZpl {

// The command code: first letter in bits 8..15, second in bits 0..7.
constexpr uint16_t ZplCode(char first, char second) {
    return static_cast<uint16_t>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

struct ZplToken {
    std::string_view text;  // prefix, code letters and parameters, trimmed
    uint16_t code = 0;
    char prefix = '^';      // '^' or '~': which prefix introduced the command
    char delimiter = ',';   // the parameter delimiter in force when it was read

    // The parameter text: the token's text from its fourth byte.
    std::string_view params() const { return text.size() > 3 ? text.substr(3) : std::string_view(); }
};

class ZplTokenizer {
public:
    // A UTF-8 byte-order mark at the very start is skipped (inputs of three
    // bytes or more).
    explicit ZplTokenizer(std::string_view input);

    // Reads the next token; false at the end of the token stream, and from then on.
    bool next();
    const ZplToken& current() const { return current_; }

    uint8_t caret() const { return caret_; }
    uint8_t tilde() const { return tilde_; }
    char delimiter() const { return delimiter_ != 0 ? static_cast<char>(delimiter_) : ','; }

private:
    bool IsCaret(uint8_t b) const { return caret_ != 0 ? b == caret_ : (b == '^' || b == 0x1E); }
    bool IsTilde(uint8_t b) const { return tilde_ != 0 ? b == tilde_ : (b == '~' || b == 0x10); }
    // The bytes that end a command's text under the prefix settings in force.
    void UpdateStops();
    uint8_t At(size_t i) const { return i < input_.size() ? static_cast<uint8_t>(input_[i]) : 0; }

    std::string_view input_;
    size_t pos_ = 0;
    ZplToken current_;
    uint8_t caret_ = 0;     // 0: not set, the defaults apply
    uint8_t tilde_ = 0;
    uint8_t delimiter_ = 0;
    bool exhausted_ = false;
    bool stops_[256] = {};
};

// The whole token list of an input.
std::vector<ZplToken> Tokenize(std::string_view input);
// A label file's bytes as the converter hands them to the tokenizer: the
// file's own byte-order mark is skipped first (and the tokenizer skips one of
// its own after it).
std::string_view SkipFileMark(std::string_view bytes);
// The tokens of a label file, read as the converter reads it. The diagnostic
// dump reads files through this, so both see one input.
std::vector<ZplToken> TokenizeFile(std::string_view bytes);

// C-locale white space: space, tab, line feed, vertical tab, form feed, return.
inline bool IsZplSpace(uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }
std::string_view TrimZpl(std::string_view text);

// The pieces of a parameter text. Commands have a handful of parameters, so the
// first few pieces live inline and splitting allocates nothing.
class ZplPieces {
public:
    void push_back(std::string_view piece) {
        if (size_ < kInline)
            inline_[size_] = piece;
        else
            spill_.push_back(piece);
        ++size_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view operator[](size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }

    class const_iterator {
    public:
        const_iterator(const ZplPieces* list, size_t i) : list_(list), i_(i) {}
        std::string_view operator*() const { return (*list_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }

    private:
        const ZplPieces* list_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

private:
    static constexpr size_t kInline = 8;
    std::string_view inline_[kInline];
    std::vector<std::string_view> spill_;
    size_t size_ = 0;
};

// Cuts at each delimiter (at most `limit` times), trimming every piece. Empty
// text gives one empty piece; a delimiter as the last byte gives no empty last
// piece.
ZplPieces SplitParams(std::string_view text, char delimiter, size_t limit = static_cast<size_t>(-1));

// The longest prefix that is a decimal floating-point number ("12abc" is 12).
std::optional<double> ParseNumber(std::string_view text);
std::optional<int32_t> ParseInt(std::string_view text);
std::optional<uint32_t> ParseUInt(std::string_view text);
std::optional<uint8_t> ParseByte(std::string_view text);

} // namespace TmZpl
