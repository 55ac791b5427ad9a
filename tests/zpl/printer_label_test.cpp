// The printer dialect's reading of a label: where each field lands, in dots,
// with a fixed-pitch stand-in for the fonts (every byte is half an em wide,
// the ascent 0.8 em and the descent 0.2 em), so that positions are exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "zpl/printer/printer_label.h"

using namespace TmZpl::printer;

namespace {

class FixedPitch final : public ITextMeasure {
  public:
    float AdvanceDots(const TextFont& font, std::string_view utf8) override {
        return 0.5f * font.emDots * font.scaleX * static_cast<float>(utf8.size());
    }
    TmZpl::raster::FontMetrics MetricsDots(const TextFont& font) override {
        return {0.8f * font.emDots, 0.2f * font.emDots};
    }
};

PrinterLabel Read(const std::string& zpl) {
    FixedPitch measure;
    return ReadPrinterLabel(zpl, PrinterOptions{}, measure);
}

// The shape's box on the label, in dots, rounded to hundredths.
struct Box {
    double left, top, right, bottom;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.left << "," << b.top << ")-(" << b.right << "," << b.bottom << ")";
}
double Hundredths(double v) {
    return std::round(v * 100) / 100;
}
Box B(double l, double t, double r, double b) {
    return {Hundredths(l), Hundredths(t), Hundredths(r), Hundredths(b)};
}
// A character's advance in the scalable font 30 dots high at its own width,
// and its baseline below the line's top.
const double W30 = 0.5 * 30 * kScalableWidth;
const double B30 = 30 * kScalableBaseline;

Box BoxOf(const Shape& s) {
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const float x : {s.left, s.right})
        for (const float y : {s.top, s.bottom}) {
            double mx, my;
            s.place.Map(x, y, mx, my);
            l = std::min(l, mx), t = std::min(t, my), r = std::max(r, mx), b = std::max(b, my);
        }
    auto round = [](double v) { return std::round(v * 100) / 100; };
    return {round(l), round(t), round(r), round(b)};
}

// Where the pen of a text shape starts, on the label.
std::pair<double, double> PenOf(const Shape& s) {
    double x, y;
    s.place.Map(s.penX, s.penY, x, y);
    return {std::round(x * 100) / 100, std::round(y * 100) / 100};
}

} // namespace

// Where a field lands: ^FO is the top-left of the field, ^FT the start of its
// baseline (and without coordinates the end of the last field's), ^LH the
// home of both, ^FW and the font's orientation turn it.
TEST(PrinterLabelTest, FieldPlacement) {
    const struct Case {
        const char* name;
        std::string zpl;
        size_t shape; // which shape to look at
        Box box;
    } cases[] = {
        {"FO top-left", "^XA^FO10,20^A0N,30^FDAB^FS^XZ", 0, B(10, 20, 10 + 2 * W30, 50)},
        {"FT baseline", "^XA^FT10,50^A0N,30^FDAB^FS^XZ", 0,
         B(10, 50 - B30, 10 + 2 * W30, 80 - B30)},
        {"FT chained", "^XA^FT10,50^A0N,30^FDAB^FS^FT^A0N,30^FDCD^FS^XZ", 1,
         B(10 + 2 * W30, 50 - B30, 10 + 4 * W30, 80 - B30)},
        {"LH home", "^XA^LH100,200^FO10,20^A0N,30^FDAB^FS^XZ", 0, B(110, 220, 110 + 2 * W30, 250)},
        {"LH with FT", "^XA^LH100,200^FT10,50^A0N,30^FDAB^FS^XZ", 0,
         B(110, 250 - B30, 110 + 2 * W30, 280 - B30)},
        // Turned a quarter: the field's box is 30 across (the line's height)
        // and as long as the text down, its top-left still at the origin.
        {"A0R", "^XA^FO10,20^A0R,30^FDABCD^FS^XZ", 0, B(10, 20, 40, 20 + 4 * W30)},
        {"FW R", "^XA^FWR^FO10,20^A0,30^FDABCD^FS^XZ", 0, B(10, 20, 40, 20 + 4 * W30)},
        {"A overrides FW", "^XA^FWR^FO10,20^A0N,30^FDABCD^FS^XZ", 0, B(10, 20, 10 + 4 * W30, 50)},
        {"A0I", "^XA^FO10,20^A0I,30^FDABCD^FS^XZ", 0, B(10, 20, 10 + 4 * W30, 50)},
        {"A0B", "^XA^FO10,20^A0B,30^FDABCD^FS^XZ", 0, B(10, 20, 40, 20 + 4 * W30)},
        // A width given narrows or widens the glyphs: 60 is twice the height.
        {"A0 width", "^XA^FO0,0^A0N,30,60^FDAB^FS^XZ", 0,
         B(0, 0, 2 * 0.5 * 60 * kScalableWidth, 30)},
        // A width equal to the height is the font's own width.
        {"A0 width of its height", "^XA^FO0,0^A0N,30,30^FDAB^FS^XZ", 0, B(0, 0, 2 * W30, 30)},
        // ^CF applies to the next field at once; its width follows the height.
        {"CF at once", "^XA^CF0,40^FO0,0^FDAB^FS^XZ", 0,
         B(0, 0, 2 * 0.5 * 40 * kScalableWidth, 40)},
        // Line breaks within the data draw nothing.
        {"line breaks in FD", "^XA^FO10,20^A0N,30^FDA\r\nB\n^FS^XZ", 0,
         B(10, 20, 10 + 2 * W30, 50)},
        // Bitmap font D (18 x 10, gap 2) at twice its size: 24 dots a character.
        {"bitmap D x2", "^XA^FO0,0^ADN,36,20^FDAB^FS^XZ", 0, {0, 0, 48, 36}},
        {"graphic FT", "^XA^FT10,50^GB20,30,20^FS^XZ", 0, {10, 20, 30, 50}},
        // A graphic whose top would lie above the label starts at its edge.
        {"graphic FT above", "^XA^FT10,20^GB20,30,20^FS^XZ", 0, {10, 0, 30, 30}},
        {"graphic LH", "^XA^LH5,5^FO10,10^GB20,30,20^FS^XZ", 0, {15, 15, 35, 45}},
    };
    for (const Case& c : cases) {
        const PrinterLabel label = Read(c.zpl);
        ASSERT_GT(label.shapes.size(), c.shape) << c.name;
        EXPECT_EQ(BoxOf(label.shapes[c.shape]), c.box) << c.name;
    }
}

// A font dimension of 0 follows the other one: the scalable font's width its
// height, a bitmap font's magnification the other's; both 0 is the font's own
// size. The same holds for ^CF and ^A@, turned fields included.
TEST(PrinterLabelTest, FontDimensionZeroFollowsTheOther) {
    const struct Case {
        std::string zpl;
        Box box;
    } cases[] = {
        {"^XA^FO0,0^A0N,30,0^FDAB^FS^XZ", B(0, 0, 2 * W30, 30)},
        {"^XA^FO0,0^A0R,30,0^FDAB^FS^XZ", B(0, 0, 30, 2 * W30)},
        {"^XA^FO0,0^A@N,30,0,E:FONT.TTF^FDAB^FS^XZ", B(0, 0, 2 * W30, 30)},
        {"^XA^CF0,30,0^FO0,0^FDAB^FS^XZ", B(0, 0, 2 * W30, 30)},
        // A 9 x 5 (gap 1): 18 high is magnification 2, so 12 dots a character.
        {"^XA^FO0,0^AAN,18,0^FDAB^FS^XZ", {0, 0, 24, 18}},
        // D 18 x 10 (gap 2): 20 wide is magnification 2 for both.
        {"^XA^FO0,0^ADN,0,20^FDAB^FS^XZ", {0, 0, 48, 36}},
        {"^XA^FO0,0^ADN,0,0^FDAB^FS^XZ", {0, 0, 24, 18}},
        // A parameter with a space before it is read.
        {"^XA^FO0,0^ADN, 36, 20^FDAB^FS^XZ", {0, 0, 48, 36}},
    };
    for (const Case& c : cases) {
        const PrinterLabel label = Read(c.zpl);
        ASSERT_EQ(label.shapes.size(), 1u) << c.zpl;
        EXPECT_EQ(BoxOf(label.shapes[0]), c.box) << c.zpl;
    }
}

// Barcodes where printers put them: a QR code 10 dots below ^FO, the bars of
// EAN-13 and UPC-A at ^FO with the leading digit to the left of it.
TEST(PrinterLabelTest, BarcodePlacement) {
    const struct Case {
        std::string zpl;
        float left, top; // of the first bar
    } cases[] = {
        {"^XA^FO100,20^BQN,2,4^FDLA,TM7^FS^XZ", 100, 30},
        {"^XA^FO100,20^BEN,50,Y,N^FD590123412345^FS^XZ", 100, 20},
        {"^XA^FO100,20^BUN,50,Y,N^FD01234567890^FS^XZ", 100, 20},
        {"^XA^FO100,20^B9N,50,Y,N^FD0123456^FS^XZ", 100, 20},
    };
    for (const Case& c : cases) {
        const PrinterLabel label = Read(c.zpl);
        ASSERT_FALSE(label.shapes.empty()) << c.zpl;
        const Shape& bars = label.shapes[0];
        ASSERT_EQ(bars.kind, Shape::Kind::Rects) << c.zpl;
        float left = INFINITY, top = INFINITY;
        for (size_t i = 0; i + 3 < bars.coords.size(); i += 4) {
            double x, y;
            bars.place.Map(bars.coords[i], bars.coords[i + 1], x, y);
            left = std::min(left, static_cast<float>(x));
            top = std::min(top, static_cast<float>(y));
        }
        EXPECT_EQ(left, c.left) << c.zpl;
        EXPECT_EQ(top, c.top) << c.zpl;
        // The leading digit of the line below stands left of the bars.
        if (c.zpl.find("^BQ") == std::string::npos) {
            double leftmost = INFINITY;
            for (size_t i = 1; i < label.shapes.size(); ++i)
                leftmost = std::min(leftmost, BoxOf(label.shapes[i]).right);
            EXPECT_LT(leftmost, c.left) << c.zpl;
        }
    }
}

// ^GS: each letter a symbol in a cell of the given size, side by side; D and
// E are letters in a ring.
TEST(PrinterLabelTest, GraphicSymbols) {
    const PrinterLabel label = Read("^XA^FO10,20^GSN,40,30^FDABCD^FS^XZ");
    std::vector<std::string> texts;
    for (const Shape& s : label.shapes)
        if (s.kind == Shape::Kind::Text)
            texts.push_back(s.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"\xC2\xAE", "\xC2\xA9", "\xE2\x84\xA2", "UL"}));
    ASSERT_EQ(label.shapes.size(), 5u);
    EXPECT_EQ(BoxOf(label.shapes[0]), (Box{10, 20, 40, 60}));
    EXPECT_EQ(BoxOf(label.shapes[2]), (Box{70, 20, 100, 60}));
    EXPECT_EQ(label.shapes[3].kind, Shape::Kind::Ellipse);
    EXPECT_EQ(BoxOf(label.shapes[3]), (Box{100, 20, 130, 60}));
    // Turned, the row of symbols runs down.
    const PrinterLabel turned = Read("^XA^FO10,20^GSR,40,30^FDAB^FS^XZ");
    ASSERT_EQ(turned.shapes.size(), 2u);
    EXPECT_EQ(BoxOf(turned.shapes[1]), (Box{10, 50, 50, 80}));
}

TEST(PrinterLabelTest, TurnedTextReadsDownwardsWithItsTopToTheRight) {
    // R: the baseline runs down, B30 dots left of the line's top edge at 40.
    const PrinterLabel r = Read("^XA^FO10,20^A0R,30^FDABCD^FS^XZ");
    ASSERT_EQ(r.shapes.size(), 1u);
    EXPECT_EQ(PenOf(r.shapes[0]), std::make_pair(Hundredths(40 - B30), 20.0));
    double x, y;
    r.shapes[0].place.Map(r.shapes[0].penX + 10, r.shapes[0].penY, x, y);
    EXPECT_NEAR(x, 40 - B30, 1e-4);
    EXPECT_NEAR(y, 30, 1e-6); // the reading direction is down
    // I: upside down, reading leftwards from the right end.
    const PrinterLabel i = Read("^XA^FO10,20^A0I,30^FDABCD^FS^XZ");
    EXPECT_EQ(PenOf(i.shapes[0]), std::make_pair(Hundredths(10 + 4 * W30), Hundredths(50 - B30)));
}

TEST(PrinterLabelTest, FieldDataEscapesAndVariables) {
    const struct Case {
        std::string zpl;
        std::string text;
    } cases[] = {
        {"^XA^FO0,0^FH^FDA_41_7e_5EB^FS^XZ", "AA~^B"},
        {"^XA^FO0,0^FH\\^FDA\\41_41^FS^XZ", "AA_41"},
        {"^XA^FO0,0^FDA_41^FS^XZ", "A_41"},                    // without ^FH, as it stands
        {"^XA^FO0,0^FH^FDA_4^FS^XZ", "A_4"},                   // an escape cut short stays
        {"^XA^FO0,0^FH^FDA_41^FS^FO0,0^FDB_41^FS^XZ", "B_41"}, // ^FH ends with its field
        {"^XA^FO0,0^FVvalue^FS^XZ", "value"},
        {"^XA^FO0,0^FN1^FDplain^FS^XZ", "plain"},
        {"^XA^FX a comment^FO0,0^FDx^FS^XZ", "x"},
        {"^XA^FO0,0^SN0042,1,Y^FS^XZ", "0042"},          // a serial number's start value
        {"^XA^CI28^FO0,0^FD\xC3\xA9^FS^XZ", "\xC3\xA9"}, // UTF-8 as it is
        {"^XA^FO0,0^FD\xE9^FS^XZ", "\xC3\xA9"},          // Latin-1 made UTF-8
    };
    for (const Case& c : cases) {
        const PrinterLabel label = Read(c.zpl);
        ASSERT_FALSE(label.shapes.empty()) << c.zpl;
        EXPECT_EQ(label.shapes.back().text, c.text) << c.zpl;
    }
}

// ^FB: words wrap at the block's width, "\&" breaks a line, lines beyond the
// maximum are dropped, each line is justified. Bitmap font A at twice its size
// is 12 dots a character and 18 high, its baseline at 0.8 x 18 = 14.4.
TEST(PrinterLabelTest, TextBlocks) {
    struct Line {
        std::string text;
        double x, baseline;
    };
    const struct Case {
        std::string zpl;
        std::vector<Line> lines;
    } cases[] = {
        {"^XA^FO0,0^FB120,3,5,L^AAN,18,10^FDaaaa bbbb cccc dddd^FS^XZ",
         {{"aaaa bbbb", 0, 14.4}, {"cccc dddd", 0, 37.4}}},
        {"^XA^FO0,0^FB120,3,0,C^AAN,18,10^FDaaaa bbbb cccc^FS^XZ",
         {{"aaaa bbbb", 6, 14.4}, {"cccc", 36, 32.4}}},
        {"^XA^FO0,0^FB120,3,0,R^AAN,18,10^FDaa\\&bbb^FS^XZ", {{"aa", 96, 14.4}, {"bbb", 84, 32.4}}},
        {"^XA^FO0,0^FB120,1,0,L^AAN,18,10^FDaaaa bbbb cccc^FS^XZ", {{"aaaa bbbb", 0, 14.4}}},
        {"^XA^FO0,0^FB120,3,0,L,24^AAN,18,10^FDaaaa bbbb cccc dddd^FS^XZ",
         {{"aaaa bbbb", 0, 14.4}, {"cccc", 24, 32.4}, {"dddd", 24, 50.4}}},
        // ^FT puts the last possible line's baseline on the origin.
        {"^XA^FT0,100^FB120,3,0,L^AAN,18,10^FDaa^FS^XZ", {{"aa", 0, 64}}},
        // J stretches the gaps of every line but a paragraph's last.
        {"^XA^FO0,0^FB120,2,0,J^AAN,18,10^FDaa bb cccc dd^FS^XZ",
         {{"aa", 0, 14.4}, {"bb", 36, 14.4}, {"cccc", 72, 14.4}, {"dd", 0, 32.4}}},
    };
    for (const Case& c : cases) {
        const PrinterLabel label = Read(c.zpl);
        ASSERT_EQ(label.shapes.size(), c.lines.size()) << c.zpl;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(label.shapes[i].text, c.lines[i].text) << c.zpl << " line " << i;
            EXPECT_EQ(PenOf(label.shapes[i]), std::make_pair(c.lines[i].x, c.lines[i].baseline))
                << c.zpl << " line " << i;
        }
    }
}

TEST(PrinterLabelTest, GraphicsColoursAndReverse) {
    const struct Case {
        std::string zpl;
        Shape::Kind kind;
        Ink ink;
        std::vector<float> coords;
    } cases[] = {
        {"^XA^FO0,0^GB10,10,10^FS^XZ", Shape::Kind::Rects, Ink::Black, {0, 0, 10, 10}},
        {"^XA^FO0,0^GB10,10,10,W^FS^XZ", Shape::Kind::Rects, Ink::White, {0, 0, 10, 10}},
        {"^XA^FO0,0^FR^GB10,10,10,W^FS^XZ", Shape::Kind::Rects, Ink::Reverse, {0, 0, 10, 10}},
        {"^XA^LRY^FO0,0^GB10,10,10^FS^XZ", Shape::Kind::Rects, Ink::Reverse, {0, 0, 10, 10}},
        {"^XA^LRY^LRN^FO0,0^GB10,10,10^FS^XZ", Shape::Kind::Rects, Ink::Black, {0, 0, 10, 10}},
        // A frame is four sides that do not overlap; a box narrower than its
        // border is filled.
        {"^XA^FO0,0^GB20,10,2^FS^XZ",
         Shape::Kind::Rects,
         Ink::Black,
         {0, 0, 20, 2, 0, 8, 20, 10, 0, 2, 2, 8, 18, 2, 20, 8}},
        {"^XA^FO0,0^GB1,10,4^FS^XZ", Shape::Kind::Rects, Ink::Black, {0, 0, 4, 10}},
        // ^GD keeps its thickness across the box's shorter side, inside the box.
        {"^XA^FO0,0^GD100,20,4,B,R^FS^XZ",
         Shape::Kind::Polygon,
         Ink::Black,
         {0, 20, 0, 16, 100, 0, 100, 4}},
        {"^XA^FO0,0^GD20,100,4,W,L^FS^XZ",
         Shape::Kind::Polygon,
         Ink::White,
         {0, 0, 4, 0, 20, 100, 16, 100}},
    };
    for (const Case& c : cases) {
        const PrinterLabel label = Read(c.zpl);
        ASSERT_EQ(label.shapes.size(), 1u) << c.zpl;
        EXPECT_EQ(label.shapes[0].kind, c.kind) << c.zpl;
        EXPECT_EQ(label.shapes[0].ink, c.ink) << c.zpl;
        EXPECT_EQ(label.shapes[0].coords, c.coords) << c.zpl;
    }
    // Rounded boxes, circles and ellipses: outlined with their border, or
    // filled when the border reaches the middle.
    const PrinterLabel round =
        Read("^XA^FO0,0^GB80,40,4,B,8^FS^FO0,0^GC50,30^FS^FO0,0^GE60,30,2,W^FS^XZ");
    ASSERT_EQ(round.shapes.size(), 3u);
    EXPECT_EQ(round.shapes[0].kind, Shape::Kind::RoundBox);
    EXPECT_EQ(round.shapes[0].radius, 20); // 8/8 of half the shorter side
    EXPECT_EQ(round.shapes[0].stroke, 4);
    EXPECT_EQ(round.shapes[1].kind, Shape::Kind::Ellipse);
    EXPECT_EQ(round.shapes[1].stroke, 0);
    EXPECT_EQ(BoxOf(round.shapes[1]), (Box{0, 0, 50, 50}));
    EXPECT_EQ(round.shapes[2].ink, Ink::White);
    EXPECT_EQ(round.shapes[2].stroke, 2);
}

TEST(PrinterLabelTest, LabelSettings) {
    const PrinterLabel plain = Read("^XA^FO0,0^GB5,5,5^FS^XZ");
    EXPECT_FALSE(plain.printWidth);
    EXPECT_FALSE(plain.labelLength);
    EXPECT_FALSE(plain.inverted);
    const PrinterLabel sized = Read("^XA^PW812^LL1218^POI^FO0,0^GB5,5,5^FS^XZ");
    EXPECT_EQ(sized.printWidth, 812);
    EXPECT_EQ(sized.labelLength, 1218);
    EXPECT_TRUE(sized.inverted);
    EXPECT_FALSE(Read("^XA^POI^PON^XZ").inverted);
    // A space before a parameter is read past, as a printer does.
    const PrinterLabel spaced = Read("^XA^PW 812^LL 1218^PO I^FO0,0^GB5,5,5^FS^XZ");
    EXPECT_EQ(spaced.printWidth, 812);
    EXPECT_EQ(spaced.labelLength, 1218);
    EXPECT_TRUE(spaced.inverted);
}

// Each format that draws something is a label of its own, with the label
// settings in force at its end; a second ^XA inside a format starts none.
TEST(PrinterLabelTest, FormatsAreLabels) {
    const PrinterLabel label = Read("^XA^JUS^XZ" // draws nothing
                                    "^XA^PW400^FO0,0^GB5,5,5^FS^XA^FO9,9^GB5,5,5^FS^XZ" // one label
                                    "^XA^POI^FO0,0^GB5,5,5^FS^XZ");
    ASSERT_EQ(label.formats.size(), 2u);
    EXPECT_EQ(label.formats[0].firstShape, 0u);
    EXPECT_EQ(label.formats[0].endShape, 2u);
    EXPECT_EQ(label.formats[0].printWidth, 400);
    EXPECT_FALSE(label.formats[0].inverted);
    EXPECT_EQ(label.formats[1].firstShape, 2u);
    EXPECT_EQ(label.formats[1].endShape, 3u);
    EXPECT_EQ(label.formats[1].printWidth, 400); // ^PW stays in force
    EXPECT_TRUE(label.formats[1].inverted);
    // A format left open at the end of the input is a label too.
    EXPECT_EQ(Read("^XA^FO0,0^GB5,5,5^FS").formats.size(), 1u);
}

// A driver's wrapper before the label, and stray bytes between formats, do
// not stop the reading.
TEST(PrinterLabelTest, BytesOutsideTheFormatsAreSkipped) {
    const PrinterLabel wrapped = Read(
        "%!PS-driver-job 1\r\n^XA^FO0,0^GB5,5,5^FS^XZ\r\nstray text\r\n^XA^FO9,9^GB5,5,5^FS^XZ");
    ASSERT_EQ(wrapped.shapes.size(), 2u);
    EXPECT_EQ(BoxOf(wrapped.shapes[1]), (Box{9, 9, 14, 14}));
    EXPECT_EQ(Read("no label here").commandCount, 0u);
}

// Prefix and delimiter changes take effect outside a format too, before the
// first one included; a tokenizer started again after stray bytes keeps them.
TEST(PrinterLabelTest, PrefixChangesBeforeAndBetweenFormats) {
    const PrinterLabel label = Read("~CC+\r\n+XA+FO20,20+A0N,40,40+FDFIRST+FS+XZ"
                                    "\r\nstray\r\n+XA+FO20,80+GB10,10,10+FS+XZ"
                                    "+CC^^XA^FO5,5^FDSECOND^FS^XZ");
    ASSERT_EQ(label.formats.size(), 3u);
    ASSERT_EQ(label.shapes.size(), 3u);
    EXPECT_EQ(label.shapes[0].text, "FIRST");
    EXPECT_EQ(BoxOf(label.shapes[1]), (Box{20, 80, 30, 90}));
    EXPECT_EQ(label.shapes[2].text, "SECOND");
    // The example file: the tilde and the delimiter changed before the format,
    // the caret inside it.
    const PrinterLabel prefixes = Read("~CT#\n^XA^CD;\n^FO20,30^A0N;25^FDSemicolons; commas^FS\n"
                                       "#CC+\n+FO20,80+GB200,3,3+FS\n+XZ");
    ASSERT_EQ(prefixes.shapes.size(), 2u);
    EXPECT_EQ(prefixes.shapes[0].text, "Semicolons; commas");
    EXPECT_EQ(BoxOf(prefixes.shapes[1]), (Box{20, 80, 220, 83}));
}

// ~DG and ~DY keep graphics, ^DF keeps a format, in the printer's memory;
// ^XG, ^IM and ^XF draw them, in the same input or a later one that shares
// the memory, ^FN fields taking the recalling format's values.
TEST(PrinterLabelTest, StoredObjects) {
    // Two rows of one byte: 80 is the first dot, 40 the second.
    const PrinterLabel images = Read("~DGR:LOGO.GRF,2,1,8040\n"
                                     "^XA^FO30,40^XGR:LOGO.GRF,2,3^FS^FO5,5^IMLOGO.GRF^FS"
                                     "^FO0,0^XGE:NONE.GRF^FS^XZ");
    ASSERT_EQ(images.shapes.size(), 2u);
    EXPECT_EQ(images.shapes[0].coords, (std::vector<float>{0, 0, 2, 3, 2, 3, 4, 6}));
    EXPECT_EQ(BoxOf(images.shapes[0]), (Box{30, 40, 46, 46}));
    EXPECT_EQ(BoxOf(images.shapes[1]), (Box{5, 5, 13, 7}));
    EXPECT_EQ(images.skippedFields,
              (std::vector<std::string>{"stored image E:NONE.GRF at 0,0 is not drawn: it is not "
                                        "in the printer's memory"}));
    const PrinterLabel dy = Read("~DYR:PIC,A,G,2,1,8040^XA^FO1,1^XGPIC.GRF^FS^XZ");
    ASSERT_EQ(dy.shapes.size(), 1u);
    EXPECT_EQ(dy.shapes[0].coords, (std::vector<float>{0, 0, 1, 1, 1, 1, 2, 2}));

    // A template drawn with the values of the format that recalls it; a field
    // without a value keeps the template's own data.
    const PrinterLabel form =
        Read("^XA^DFR:SHIP.ZPL^FS^FO10,10^A0N,30^FN1^FS^FO10,50^A0N,30^FN2^FDdefault^FS"
             "^FO10,90^BCN,50,N^FN3^FS^XZ"
             "^XA^XFR:SHIP.ZPL^FS^FN1^FDNAME^FS^FN3^FD12345^FS^FO200,10^FDextra^FS^XZ");
    ASSERT_EQ(form.formats.size(), 1u); // ^DF prints nothing
    std::vector<std::string> texts;
    size_t bars = 0;
    for (const Shape& s : form.shapes) {
        if (s.kind == Shape::Kind::Text)
            texts.push_back(s.text);
        bars += s.kind == Shape::Kind::Rects;
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"extra", "NAME", "default"}));
    EXPECT_EQ(bars, 1u);

    // A shared memory keeps them from one input to the next.
    class Memory final : public TmZpl::IStorage {
      public:
        bool Write(std::string_view key, const void* data, size_t size) override {
            auto* b = static_cast<const uint8_t*>(data);
            map[std::string(key)].assign(b, b + size);
            return true;
        }
        size_t Read(std::string_view key, void* buffer, size_t size) override {
            auto it = map.find(std::string(key));
            if (it == map.end())
                return 0;
            size = std::min(size, it->second.size());
            std::copy_n(it->second.begin(), size, static_cast<uint8_t*>(buffer));
            return size;
        }
        size_t Size(std::string_view key) override {
            auto it = map.find(std::string(key));
            return it == map.end() ? TmZpl::kMissingSize : it->second.size();
        }
        bool Remove(std::string_view key) override { return map.erase(std::string(key)) > 0; }
        bool Clear() override {
            map.clear();
            return true;
        }
        std::map<std::string, std::vector<uint8_t>> map;
    } memory;
    FixedPitch measure;
    PrinterOptions options;
    options.storage = &memory;
    ReadPrinterLabel("~DGR:LOGO.GRF,2,1,8040^XA^DFR:T.ZPL^FO0,0^FN1^FS^XZ", options, measure);
    const PrinterLabel later =
        ReadPrinterLabel("^XA^FO0,0^XGR:LOGO.GRF^FS^XFR:T.ZPL^FN1^FDlater^FS^XZ", options, measure);
    ASSERT_EQ(later.shapes.size(), 2u);
    EXPECT_EQ(later.shapes[1].text, "later");
}

TEST(PrinterLabelTest, GraphicFieldsAreDrawnOrSkippedWithTheirReason) {
    // Two rows of one byte: the first dot of row 0, the second of row 1.
    const PrinterLabel ok = Read("^XA^FO5,6^GFA,2,2,1,8040^FS^XZ");
    ASSERT_EQ(ok.shapes.size(), 1u);
    EXPECT_EQ(ok.shapes[0].coords, (std::vector<float>{0, 0, 1, 1, 1, 1, 2, 2}));
    EXPECT_EQ(BoxOf(ok.shapes[0]), (Box{5, 6, 13, 8}));
    EXPECT_TRUE(ok.skippedFields.empty());
    // ^FT puts the image's bottom-left corner on the origin.
    EXPECT_EQ(BoxOf(Read("^XA^FT5,6^GFA,2,2,1,8040^FS^XZ").shapes.at(0)), (Box{5, 4, 13, 6}));

    const PrinterLabel bad = Read("^XA^FO5,6^GFA,2,2,1,:B64:gEA=:0000^FS^XZ");
    EXPECT_TRUE(bad.shapes.empty());
    ASSERT_EQ(bad.skippedFields.size(), 1u);
    EXPECT_EQ(bad.skippedFields[0].rfind("graphic field at 5,6 is not drawn: ", 0), 0u)
        << bad.skippedFields[0];
}
