#include "zpl/symbols/code128.h"

#include "zpl/code128_patterns.h"
#include "zpl/symbols/gs1.h"

namespace TmZpl::symbols {

namespace {

constexpr int kShift = 98, kCodeC = 99, kCodeB = 100, kCodeA = 101, kFnc1 = 102;
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106;
constexpr int kFnc1Token = 256; // FNC1 among data bytes

enum class Set { A, B, C };

bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

bool InSet(Set set, int c) {
    return set == Set::A ? (c >= 0 && c < 96) : (c >= 32 && c < 128);
}

int ValueIn(Set set, int c) {
    if (set == Set::A)
        return c < 32 ? c + 64 : c - 32;
    return c - 32;
}

class Writer {
  public:
    Writer(Code128Encoding& out, Set set) : out_(out), set_(set) {
        out_.values.push_back(set == Set::A ? kStartA : set == Set::B ? kStartB : kStartC);
    }

    Set set() const { return set_; }
    void Value(int v) { out_.values.push_back(v); }
    void Text(int c) {
        // Control characters and DEL have no glyph on the line.
        if (c >= 32 && c != 127)
            out_.text.push_back(static_cast<char>(c));
    }

    void SwitchTo(Set target) {
        if (target == set_)
            return;
        Value(target == Set::A ? kCodeA : target == Set::B ? kCodeB : kCodeC);
        set_ = target;
    }

    // One byte in code set A or B. A byte of the other set goes in by a shift
    // (manual) or a switch (automatic); a byte above 127 by FNC4, so that no
    // data is lost.
    void Byte(int c, bool automatic) {
        Text(c);
        int low = c;
        if (c >= 128) {
            low = c - 128;
            if (!InSet(set_, low) && automatic)
                SwitchTo(set_ == Set::A ? Set::B : Set::A);
            Value(set_ == Set::A ? kCodeA : kCodeB); // FNC4 in its own set
        }
        if (InSet(set_, low)) {
            Value(ValueIn(set_, low));
        } else if (automatic) {
            SwitchTo(set_ == Set::A ? Set::B : Set::A);
            Value(ValueIn(set_, low));
        } else {
            Value(kShift);
            Value(ValueIn(set_ == Set::A ? Set::B : Set::A, low));
        }
    }

    void Pair(int d1, int d2) {
        Value((d1 - '0') * 10 + (d2 - '0'));
        Text(d1);
        Text(d2);
    }

    // A value given by an invocation code: its character on the line, if any.
    void InvokedValue(int v) {
        Value(v);
        if (set_ == Set::C) {
            Text('0' + v / 10);
            Text('0' + v % 10);
        } else if (v < 64 || set_ == Set::B) {
            Text(v + 32);
        } else {
            Text(v - 64);
        }
    }

  private:
    Code128Encoding& out_;
    Set set_;
};

// Mode N: code set B unless the data starts with a start code; '>' followed by
// a code character is an invocation code.
void EncodeManual(std::string_view data, Code128Encoding& out) {
    Set start = Set::B;
    size_t pos = 0;
    if (data.size() >= 2 && data[0] == '>') {
        if (data[1] == '9' || data[1] == ':' || data[1] == ';') {
            start = data[1] == '9' ? Set::A : data[1] == ':' ? Set::B : Set::C;
            pos = 2;
        }
    }
    Writer w(out, start);
    bool shiftNext = false;
    while (pos < data.size()) {
        int c = static_cast<unsigned char>(data[pos]);
        if (c == '>' && pos + 1 < data.size()) {
            bool handled = true;
            switch (data[pos + 1]) {
            case '<':
                w.InvokedValue(62);
                break;
            case '0':
                w.InvokedValue(30);
                break;
            case '=':
                w.InvokedValue(94);
                break;
            case '1':
                w.InvokedValue(95);
                break;
            case '2':
                w.Value(96);
                break; // FNC3
            case '3':
                w.Value(97);
                break; // FNC2
            case '4':
                w.Value(kShift);
                shiftNext = w.set() != Set::C;
                break;
            case '5':
                w.SwitchTo(Set::C);
                break;
            case '6':
                // Code B, or FNC4 when already in set B.
                if (w.set() == Set::B)
                    w.Value(kCodeB);
                else
                    w.SwitchTo(Set::B);
                break;
            case '7':
                // Code A, or FNC4 when already in set A.
                if (w.set() == Set::A)
                    w.Value(kCodeA);
                else
                    w.SwitchTo(Set::A);
                break;
            case '8':
                w.Value(kFnc1);
                break;
            case '9':
                w.SwitchTo(Set::A);
                break;
            case ':':
                w.SwitchTo(Set::B);
                break;
            case ';':
                w.SwitchTo(Set::C);
                break;
            default:
                handled = false;
                break;
            }
            if (handled) {
                pos += 2;
                continue;
            }
        }
        if (w.set() == Set::C) {
            if (IsDigit(c) && pos + 1 < data.size() && IsDigit(data[pos + 1])) {
                w.Pair(c, data[pos + 1]);
                pos += 2;
            } else {
                // A lone digit or a non-digit in set C: go on in set B rather
                // than drop it.
                w.SwitchTo(Set::B);
            }
            continue;
        }
        if (shiftNext) {
            shiftNext = false;
            Set other = w.set() == Set::A ? Set::B : Set::A;
            int low = c & 0x7F;
            w.Text(c);
            w.Value(InSet(other, low) ? ValueIn(other, low) : ValueIn(w.set(), low));
        } else {
            w.Byte(c, false);
        }
        ++pos;
    }
}

// Modes A, D and U: code sets chosen from the data; runs of four or more digits
// go in set C. `tokens` are bytes and kFnc1Token.
void EncodeAutomatic(const std::vector<int>& tokens, Code128Encoding& out) {
    size_t n = tokens.size();
    auto digitAt = [&](size_t i) { return i < n && IsDigit(tokens[i]); };
    auto digitRun = [&](size_t i) {
        size_t k = 0;
        while (digitAt(i + k))
            ++k;
        return k;
    };
    size_t first = 0;
    while (first < n && tokens[first] == kFnc1Token)
        ++first;
    size_t run = digitRun(first);
    Set start = Set::B;
    if ((run >= 4 || (run >= 2 && first + run == n)) && run % 2 == 0)
        start = Set::C;
    else if (first < n && (tokens[first] & 0x7F) < 32)
        start = Set::A;
    Writer w(out, start);
    size_t pos = 0;
    while (pos < n) {
        int t = tokens[pos];
        if (t == kFnc1Token) {
            w.Value(kFnc1);
            ++pos;
            continue;
        }
        if (w.set() == Set::C) {
            if (digitAt(pos) && digitAt(pos + 1)) {
                w.Pair(t, tokens[pos + 1]);
                pos += 2;
            } else {
                w.SwitchTo((t & 0x7F) < 32 ? Set::A : Set::B);
            }
            continue;
        }
        run = digitRun(pos);
        if (run >= 4 && run % 2 == 0) {
            w.SwitchTo(Set::C);
            continue;
        }
        w.Byte(t, true);
        ++pos;
    }
}

std::string DigitsOf(std::string_view data) {
    std::string digits;
    for (char c : data) {
        if (IsDigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
    }
    return digits;
}

bool AllDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!IsDigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// Completes the check digit of the AIs that end with one, when the data leaves
// it out (as the printers do).
void CompleteCheckDigit(Gs1Element& e) {
    size_t full = Gs1FixedDataLength(e.ai);
    bool hasCheck = e.ai == "00" || e.ai == "01" || e.ai == "02";
    if (hasCheck && e.data.size() + 1 == full && AllDigits(e.data))
        e.data.push_back(Gs1CheckDigit(e.data));
}

// Mode D: FNC1 first; AIs in parentheses are shown on the line and left out of
// the bars, and an FNC1 ends each variable-length field that another follows.
void EncodeGs1(std::string_view data, Code128Encoding& out) {
    std::string plain;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '>' && i + 1 < data.size() && data[i + 1] == '8') {
            plain.push_back('\x1D');
            ++i;
        } else {
            plain.push_back(data[i]);
        }
    }
    std::vector<Gs1Element> elements;
    bool parsed = false;
    if (plain.find('(') != std::string::npos) {
        std::string noSeparators;
        for (char c : plain) {
            if (c != '\x1D')
                noSeparators.push_back(c);
        }
        parsed = SplitGs1Parenthesised(noSeparators, elements);
    } else {
        parsed = SplitGs1Raw(plain, '\x1D', elements);
    }
    std::vector<int> tokens{kFnc1Token};
    std::string text;
    if (parsed) {
        for (size_t i = 0; i < elements.size(); ++i) {
            CompleteCheckDigit(elements[i]);
            for (char c : elements[i].ai)
                tokens.push_back(static_cast<unsigned char>(c));
            for (char c : elements[i].data)
                tokens.push_back(static_cast<unsigned char>(c));
            if (i + 1 < elements.size() && Gs1FixedDataLength(elements[i].ai) == 0)
                tokens.push_back(kFnc1Token);
        }
        text = Gs1Text(elements);
    } else {
        // Not an element string we can read: encode it as given, with FNC1
        // where the data asks for one.
        for (char c : plain) {
            if (c == '\x1D') {
                tokens.push_back(kFnc1Token);
            } else if (c != '(' && c != ')' && c != ' ') {
                tokens.push_back(static_cast<unsigned char>(c));
            }
            if (c != '\x1D')
                text.push_back(c);
        }
    }
    EncodeAutomatic(tokens, out);
    out.text = text;
}

} // namespace

void EncodeCode128(std::string_view data, char mode, bool uccCheckDigit, Code128Encoding& out) {
    out = {};
    switch (mode) {
    case 'U': {
        // The case code: 19 digits (more are dropped, fewer padded with
        // leading zeros) and their check digit, after FNC1 in set C.
        std::string digits = DigitsOf(data);
        if (digits.size() > 19)
            digits.resize(19);
        digits.insert(0, 19 - digits.size(), '0');
        digits.push_back(Gs1CheckDigit(digits));
        std::vector<int> tokens{kFnc1Token};
        for (char c : digits)
            tokens.push_back(c);
        EncodeAutomatic(tokens, out);
        out.text = "(" + digits.substr(0, 2) + ")" + digits.substr(2);
        return;
    }
    case 'D':
        EncodeGs1(data, out);
        return;
    case 'A': {
        std::string text(data);
        if (uccCheckDigit && AllDigits(text))
            text.push_back(Gs1CheckDigit(text));
        std::vector<int> tokens;
        tokens.reserve(text.size());
        for (char c : text)
            tokens.push_back(static_cast<unsigned char>(c));
        EncodeAutomatic(tokens, out);
        return;
    }
    default: {
        std::string text(data);
        if (uccCheckDigit) {
            size_t skip = (text.size() >= 2 && text[0] == '>') ? 2 : 0;
            if (AllDigits(std::string_view(text).substr(skip)))
                text.push_back(Gs1CheckDigit(std::string_view(text).substr(skip)));
        }
        EncodeManual(text, out);
        return;
    }
    }
}

std::vector<BarRun> Code128Bars(const std::vector<int>& values, int32_t moduleWidth,
                                int32_t& width) {
    std::vector<int> all = values;
    int64_t sum = all.empty() ? 0 : all[0];
    for (size_t i = 1; i < all.size(); ++i)
        sum += static_cast<int64_t>(all[i]) * static_cast<int64_t>(i);
    all.push_back(static_cast<int>(sum % 103));
    all.push_back(kStop);
    std::vector<BarRun> bars;
    int32_t x = 0;
    for (int v : all) {
        const char* p = kCode128Patterns[v];
        for (int e = 0; e < 6; ++e) {
            int32_t w = (p[e] - '0') * moduleWidth;
            if (e % 2 == 0)
                bars.push_back(BarRun{x, w});
            x += w;
        }
    }
    bars.push_back(BarRun{x, 2 * moduleWidth});
    x += 2 * moduleWidth;
    width = x;
    return bars;
}

} // namespace TmZpl::symbols
