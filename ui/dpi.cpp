#include "ui/dpi.h"

#include <cstdlib>

namespace orva::ui {

int ScaleForDpi(int value, int dpi, int fromDpi) {
    if (fromDpi <= 0)
        return value;
    const long long product = static_cast<long long>(value) * dpi;
    const long long half = fromDpi / 2;
    const long long scaled = product >= 0 ? (product + half) / fromDpi : (product - half) / fromDpi;
    return static_cast<int>(scaled);
}

int FontHeightForPoints(int points, int dpi) {
    return -ScaleForDpi(points, dpi, 72);
}

BaseUnits BaseUnitsOf(int lettersWidth, int height) {
    // The average of the 52 letters, rounded: half of (twice the average + 1).
    return {(lettersWidth / 26 + 1) / 2, height};
}

UnitRect DialogUnitsToPixels(int x, int y, int cx, int cy, BaseUnits units) {
    // The place and the size each on its own, as the dialog manager maps a
    // control (two controls of one width in units have one width in pixels).
    const int left = ScaleForDpi(x, units.cx, 4);
    const int top = ScaleForDpi(y, units.cy, 8);
    return {left, top, left + ScaleForDpi(cx, units.cx, 4), top + ScaleForDpi(cy, units.cy, 8)};
}

namespace {

constexpr uint32_t kSetFont = 0x40; // DS_SETFONT; DS_SHELLFONT includes it

class Reader {
  public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    uint16_t Word() {
        if (at_ + 2 > bytes_.size()) {
            ok_ = false;
            return 0;
        }
        const uint16_t value = static_cast<uint16_t>(bytes_[at_] | bytes_[at_ + 1] << 8);
        at_ += 2;
        return value;
    }
    uint32_t Dword() {
        const uint32_t low = Word();
        return low | static_cast<uint32_t>(Word()) << 16;
    }
    int Short() { return static_cast<int16_t>(Word()); }
    uint8_t Byte() {
        if (at_ + 1 > bytes_.size()) {
            ok_ = false;
            return 0;
        }
        return bytes_[at_++];
    }
    std::u16string String() {
        std::u16string text;
        while (ok_) {
            const char16_t c = static_cast<char16_t>(Word());
            if (c == 0)
                break;
            text.push_back(c);
        }
        return text;
    }
    // A name or an ordinal (menu, class, title): nothing, 0xFFFF and a word,
    // or a string. Returns the ordinal, or -1.
    int SkipNameOrOrdinal() {
        const uint16_t first = Word();
        if (first == 0xFFFF)
            return Word();
        if (first != 0)
            while (ok_ && Word() != 0) {
            }
        return -1;
    }
    void Skip(size_t count) {
        if (at_ + count > bytes_.size())
            ok_ = false;
        else
            at_ += count;
    }
    void AlignDword() { Skip((4 - at_ % 4) % 4); }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

} // namespace

std::optional<DialogTemplate> ParseDialogTemplate(std::span<const uint8_t> bytes) {
    Reader in(bytes);
    DialogTemplate dialog;
    // DIALOGEX starts with version 1 and the signature 0xFFFF.
    const bool extended = in.Dword() == 0xFFFF0001u;
    if (extended) {
        in.Dword(); // help id
        dialog.exStyle = in.Dword();
        dialog.style = in.Dword();
    } else {
        in = Reader(bytes);
        dialog.style = in.Dword();
        dialog.exStyle = in.Dword();
    }
    const int count = in.Word();
    dialog.x = in.Short();
    dialog.y = in.Short();
    dialog.cx = in.Short();
    dialog.cy = in.Short();
    in.SkipNameOrOrdinal(); // menu
    in.SkipNameOrOrdinal(); // window class
    in.String();            // title
    if (dialog.style & kSetFont) {
        dialog.hasFont = true;
        dialog.pointSize = in.Word();
        if (extended) {
            dialog.weight = in.Word();
            dialog.italic = in.Byte() != 0;
            dialog.charset = in.Byte();
        }
        dialog.face = in.String();
    }
    for (int i = 0; i < count && in.ok(); ++i) {
        in.AlignDword();
        DialogTemplate::Item item;
        if (extended) {
            in.Dword(); // help id
            in.Dword(); // extended style
            item.style = in.Dword();
        } else {
            item.style = in.Dword();
            in.Dword(); // extended style
        }
        item.x = in.Short();
        item.y = in.Short();
        item.cx = in.Short();
        item.cy = in.Short();
        if (extended) {
            item.id = in.Dword();
        } else {
            // A plain template's id is a word; -1 there is -1 here too.
            const uint16_t id = in.Word();
            item.id = id == 0xFFFF ? 0xFFFFFFFFu : id;
        }
        in.SkipNameOrOrdinal(); // class
        item.titleOrdinal = in.SkipNameOrOrdinal();
        in.Skip(in.Word()); // creation data, after its byte count
        dialog.items.push_back(item);
    }
    if (!in.ok())
        return std::nullopt;
    return dialog;
}

} // namespace orva::ui
