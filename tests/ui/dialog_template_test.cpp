// The dialog layout arithmetic and the template reader, natively: templates
// written byte by byte as the resource compiler writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/dpi.h"

using namespace orva::ui;

namespace {

class TemplateWriter {
  public:
    TemplateWriter& Word(uint16_t value) {
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
        return *this;
    }
    TemplateWriter& Dword(uint32_t value) {
        return Word(static_cast<uint16_t>(value)).Word(static_cast<uint16_t>(value >> 16));
    }
    TemplateWriter& Byte(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    TemplateWriter& String(const std::u16string& text) {
        for (char16_t c : text)
            Word(static_cast<uint16_t>(c));
        return Word(0);
    }
    TemplateWriter& Ordinal(uint16_t value) { return Word(0xFFFF).Word(value); }
    TemplateWriter& Rect(int x, int y, int cx, int cy) {
        return Word(static_cast<uint16_t>(x))
            .Word(static_cast<uint16_t>(y))
            .Word(static_cast<uint16_t>(cx))
            .Word(static_cast<uint16_t>(cy));
    }
    TemplateWriter& Align() {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

constexpr uint32_t kSetFont = 0x40;

// A DIALOGEX with a menu and a font, and three controls: a button (class
// ordinal), a list view (class name) with creation data, an icon (title
// ordinal) without an id.
std::vector<uint8_t> ExtendedTemplate() {
    TemplateWriter t;
    t.Word(1).Word(0xFFFF).Dword(0).Dword(0x00040000).Dword(0x80C80000 | kSetFont).Word(3);
    t.Rect(0, 0, 320, 200).String(u"MENU").Word(0).String(u"TM7xx");
    t.Word(9).Word(700).Byte(1).Byte(1).String(u"Segoe UI");
    t.Align().Dword(0).Dword(0).Dword(0x50010000).Rect(2, 134, 60, 14).Dword(1001);
    t.Ordinal(0x0080).String(u"Refresh Info").Word(0);
    t.Align().Dword(0).Dword(0x200).Dword(0x50010001).Rect(2, 3, 295, 128).Dword(1002);
    t.String(u"SysListView32").Word(0).Word(4).Dword(0xDEADBEEF);
    t.Align().Dword(0).Dword(0).Dword(0x50000003).Rect(7, 7, 21, 20).Dword(0xFFFFFFFF);
    t.Ordinal(0x0082).Ordinal(99).Word(0);
    return t.bytes;
}

} // namespace

TEST(DialogTemplateTest, ExtendedTemplateGivesItsFontAndEveryControlInOrder) {
    const std::vector<uint8_t> bytes = ExtendedTemplate();
    const auto dialog = ParseDialogTemplate(bytes);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_EQ(dialog->style, 0x80C80000u | kSetFont);
    EXPECT_EQ(dialog->exStyle, 0x00040000u);
    EXPECT_EQ(dialog->cx, 320);
    EXPECT_EQ(dialog->cy, 200);
    EXPECT_TRUE(dialog->hasFont);
    EXPECT_EQ(dialog->pointSize, 9);
    EXPECT_EQ(dialog->weight, 700);
    EXPECT_TRUE(dialog->italic);
    EXPECT_EQ(dialog->charset, 1);
    EXPECT_EQ(dialog->face, u"Segoe UI");
    ASSERT_EQ(dialog->items.size(), 3u);
    const DialogTemplate::Item& button = dialog->items[0];
    EXPECT_EQ(button.id, 1001u);
    EXPECT_EQ(button.style, 0x50010000u);
    EXPECT_EQ((std::vector<int>{button.x, button.y, button.cx, button.cy}),
              (std::vector<int>{2, 134, 60, 14}));
    EXPECT_EQ(dialog->items[1].id, 1002u);
    EXPECT_EQ(dialog->items[1].cy, 128);
    EXPECT_EQ(dialog->items[2].id, 0xFFFFFFFFu);
    EXPECT_EQ(dialog->items[2].x, 7);
    EXPECT_EQ(dialog->items[2].titleOrdinal, 99); // the icon's resource
    EXPECT_EQ(button.titleOrdinal, -1);

    // Cut anywhere, the template is refused rather than read past its end.
    for (size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(ParseDialogTemplate({bytes.data(), size}).has_value()) << size;
}

TEST(DialogTemplateTest, PlainTemplateWithWordIdsAndNoFont) {
    TemplateWriter t;
    t.Dword(0x80C80000).Dword(0).Word(2).Rect(0, 0, 100, 50).Word(0).Word(0).String(u"Plain");
    t.Align().Dword(0x50010000).Dword(0).Rect(5, 6, 40, 14).Word(0xFFFF);
    t.Ordinal(0x0082).String(u"Label").Word(0);
    t.Align().Dword(0x50010000).Dword(0).Rect(50, 30, 45, 14).Word(2);
    t.Ordinal(0x0080).String(u"Cancel").Word(0);
    const auto dialog = ParseDialogTemplate(t.bytes);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_FALSE(dialog->hasFont);
    EXPECT_EQ(dialog->cx, 100);
    ASSERT_EQ(dialog->items.size(), 2u);
    EXPECT_EQ(dialog->items[0].id, 0xFFFFFFFFu); // -1 as a word is -1
    EXPECT_EQ(dialog->items[1].id, 2u);
    EXPECT_EQ(dialog->items[1].x, 50);
}

TEST(DialogTemplateTest, ScalingArithmetic) {
    struct Case {
        int value, dpi, from, expected;
    };
    for (const Case& c : {Case{16, 144, 96, 24}, Case{16, 192, 96, 32}, Case{48, 144, 96, 72},
                          Case{7, 144, 96, 11},  // 10.5: halves go up
                          Case{-3, 144, 96, -5}, // and away from zero below it
                          Case{11, 96, 144, 7},  // 7.33
                          Case{9, 144, 72, 18}, Case{5, 0, 96, 0}, Case{5, 144, 0, 5}})
        EXPECT_EQ(ScaleForDpi(c.value, c.dpi, c.from), c.expected)
            << c.value << " " << c.dpi << "/" << c.from;

    EXPECT_EQ(FontHeightForPoints(9, 96), -12);
    EXPECT_EQ(FontHeightForPoints(9, 144), -18);
    // 52 letters 364 pixels wide: 7 on average; 377 (7.25) rounds down, 390 (7.5) up.
    EXPECT_EQ(BaseUnitsOf(364, 15).cx, 7);
    EXPECT_EQ(BaseUnitsOf(377, 15).cx, 7);
    EXPECT_EQ(BaseUnitsOf(390, 15).cx, 8);
    EXPECT_EQ(BaseUnitsOf(364, 15).cy, 15);

    // The place and the size mapped each on its own, as the dialog manager
    // does: 2 units at 7 is 3.5 (4), 60 units is 105, so the right edge is
    // 109 (mapping the edge itself would give 108.5, 109 here but not always).
    EXPECT_EQ(DialogUnitsToPixels(2, 134, 60, 14, {7, 15}), (UnitRect{4, 251, 109, 277}));
    // Two controls of one width in units have one width in pixels wherever they are.
    const UnitRect a = DialogUnitsToPixels(2, 0, 185, 8, {7, 15});
    const UnitRect b = DialogUnitsToPixels(3, 0, 185, 8, {7, 15});
    EXPECT_EQ(a.right - a.left, b.right - b.left);
}
