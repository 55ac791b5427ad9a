/*
 * Checks how single ZPL commands read and describe their parameters, and how applying them drives
 * a ZplContext. MapStorage keeps printer memory and a registry in maps, and RecordingCanvas turns
 * each canvas call into a formatted string. Label wires both into a context and counts each
 * registry open. Apply tokenizes its input, builds every command, then applies them in order and
 * returns only the calls of that input. Expected calls are compared as whole lists, so their order
 * is part of each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zpl/commands.h"

using namespace TmZpl;

namespace {
// An in-memory printer memory for one test.
class MapStorage : public IStorage {
public:
    // Replaces any value already under the key and always reports success.
    bool Write(std::string_view key, const void* data, size_t size) override {
        auto p = static_cast<const uint8_t*>(data);
        map[std::string(key)] = std::vector<uint8_t>(p, p + size);
        return true;
    }
    // Yields 0 for a missing key or a null buffer; otherwise it copies the smaller of the buffer
    // size and the stored size, so a short buffer gets a truncated value.
    size_t Read(std::string_view key, void* buffer, size_t size) override {
        auto it = map.find(std::string(key));
        if (it == map.end() || buffer == nullptr)
            return 0;
        const size_t n = std::min(size, it->second.size());
        std::memcpy(buffer, it->second.data(), n);
        return n;
    }
    // kMissingSize tells an absent key apart from a stored empty value, whose size is 0.
    size_t Size(std::string_view key) override {
        auto it = map.find(std::string(key));
        return it == map.end() ? kMissingSize : it->second.size();
    }
    // Reports true only when a key was actually erased.
    bool Remove(std::string_view key) override { return map.erase(std::string(key)) != 0; }
    bool Clear() override {
        map.clear();
        return true;
    }
    std::map<std::string, std::vector<uint8_t>> map;
};

// Writes down every call the context makes.
class RecordingCanvas : public IZplCanvas {
public:
    // Tests set scale to check the conversion from dots to pixels, for example 2 in the rotated
    // barcode test.
    float DotScale() const override { return scale; }
    void SetReverse(bool on) override { calls.push_back(fmt::format("reverse {}", on)); }
    void SetHalfDensity(bool on) override { calls.push_back(fmt::format("half {}", on)); }
    void SetFont(const std::optional<std::string>& family, int32_t h, bool bold, float sx) override {
        calls.push_back(fmt::format("font {} {} {} {}", family.value_or("(default)"), h, bold, sx));
    }
    void DrawTextLine(std::string_view text, int32_t x, int32_t y, float w, char j) override {
        calls.push_back(fmt::format("text '{}' {},{} w={} {}", text, x, y, w, j));
    }
    void DrawBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t t, int32_t k) override {
        calls.push_back(fmt::format("box {},{} {}x{} t={} k={}", x, y, w, h, t, k));
    }
    void DrawEllipse(int32_t x, int32_t y, int32_t w, int32_t h, int32_t t) override {
        calls.push_back(fmt::format("ellipse {},{} {}x{} t={}", x, y, w, h, t));
    }
    void DrawDiagonal(int32_t x, int32_t y, int32_t w, int32_t h, int32_t t, char o) override {
        calls.push_back(fmt::format("line {},{} {}x{} t={} {}", x, y, w, h, t, o));
    }
    // Logs width and height rather than the right and bottom edges, so expected strings read like
    // sizes.
    void FillBar(float left, float top, float right, float bottom) override {
        calls.push_back(fmt::format("bar {},{} {}x{}", left, top, right - left, bottom - top));
    }
    // Every text gets the same height, whatever its content; the rotated barcode test sets it to
    // 23.5.
    float TextBoundsHeight(std::string_view) override { return textHeight; }
    void Save() override { calls.push_back("save"); }
    void Restore() override { calls.push_back("restore"); }
    void Translate(float dx, float dy) override { calls.push_back(fmt::format("translate {} {}", dx, dy)); }
    void RotateAbout(float deg, float px, float py) override {
        calls.push_back(fmt::format("rotate {} about {},{}", deg, px, py));
    }
    float scale = 1.0f;
    float textHeight = 20.0f;
    std::vector<std::string> calls;
};

// Each input must make exactly one token; at(0) throws on an empty token list instead of reading
// past the end.
std::unique_ptr<ZplCommand> Command(std::string_view zpl) {
    const auto tokens = Tokenize(zpl);
    EXPECT_EQ(tokens.size(), 1u) << zpl;
    return MakeZplCommand(tokens.at(0));
}

// The registry factory hands out a fresh copy of the registry map on each open, so a value must be
// written before the context first opens it, and opened counts those opens.
struct Label {
    MapStorage storage;
    MapStorage registry;
    int opened = 0; // times the registry was opened
    RecordingCanvas canvas;
    std::unique_ptr<ZplContext> context;
    Label() {
        context = std::make_unique<ZplContext>(canvas, storage, [this] {
            ++opened;
            auto copy = std::make_unique<MapStorage>();
            copy->map = registry.map;
            return copy;
        });
        // Clears what the context's construction drew, so a test sees only the calls its own input
        // makes.
        canvas.calls.clear();
    }
    // Applies every command of the input; returns the canvas calls it made.
    std::vector<std::string> Apply(std::string_view zpl) {
        canvas.calls.clear();
        // All commands are built before any is applied, and they stay alive until every apply has
        // run.
        std::vector<std::unique_ptr<ZplCommand>> commands;
        for (const ZplToken& t : Tokenize(zpl))
            commands.push_back(MakeZplCommand(t));
        for (const auto& c : commands)
            c->apply(*context);
        return canvas.calls;
    }
};
using Calls = std::vector<std::string>;
} // namespace

// A value outside a parameter's range shows as --- for some commands and is held at the range's
// edge for others: ^LS10000 is refused but ^GB40000 becomes 32000. Fractions round to the nearest
// whole, so 12.5 gives 13 and 2.46 gives 2.5. ^GC1 is raised to a diameter of 3, and lowercase
// letters are read as uppercase.
TEST(ZplCommandsTest, ParametersAsDescribed) {
    struct Case {
        const char* zpl;
        const char* described;
    } cases[] = {
        {"^LS10000", "LabelShift: ---"},
        {"^LS-9999", "LabelShift: -9999"},
        {"^LS12.5", "LabelShift: 13"},
        {"^MD-30.5", "MediaDarkness: ---"},
        {"^SD-1", "SetDarkness: ---"},
        {"^SD30", "SetDarkness: 30"},
        {"^PW1", "PrintWidth: ---"},
        {"^PW832", "PrintWidth: 832"},
        {"^LTinf", "LabelTop: ---"},
        {"^GB0,0,0", "GraphicBox: 1x1 thick=1, color=---, rad=---"},
        {"^GB40000,-5", "GraphicBox: 32000x32000 thick=---, color=---, rad=---"},
        {"^GB1e-400,10,1", "GraphicBox: 1x10 thick=1, color=---, rad=---"}, // underflow is 0
        {"^GB10,20,3,w,9", "GraphicBox: 10x20 thick=3, color=W, rad=8"},
        {"^GC1", "GraphicCircle: dia=3 thick=---, color=---"},
        {"^GC5000,1,B", "GraphicCircle: dia=4095 thick=2, color=B"},
        {"^GE5000,2", "GraphicEllipse: 4095x3 thick=---, color=---"},
        {"^GE-1,10,-4", "GraphicEllipse: 4095x10 thick=4095, color=---"},
        {"^GD1,40000,0,B,l", "GraphicLine: 3x32000 thick=1, color=B, orient=L"},
        {"^FB100,0", "TextBlock: Width=100, MaxLn=1, Spacing=---, Align=---, Overhang=---"},
        {"^FB100,-3", "TextBlock: Width=100, MaxLn=9999, Spacing=---, Align=---, Overhang=---"},
        {"^FBx,3,-20000,c,-1", "TextBlock: Width=0, MaxLn=3, Spacing=-9999, Align=C, Overhang=9999"},
        {"^BY3,2.46,50", "BarcodeParams: Mod=3, Ratio=2.5, Height=50"},
        {"^BY3,3.5", "BarcodeParams: Mod=3, Ratio=---, Height=---"},
        {"^BY11,2,0", "BarcodeParams: Mod=---, Ratio=2, Height=---"},
        {"^JS50", "BackfeedSeq: 50%/50%"},
        {"^JS5", "BackfeedSeq: 10%/90%"},
        {"^JS100", "BackfeedSeq: 90%/10%"},
        {"^JSX", "BackfeedSeq: ---%/10%"},
        {"^JSA", "BackfeedSeq: 100%/0%"},
        {"^JSo", "BackfeedSeq: 0%/0%"},
        {"^PRa", "Speed: Print=---, Feed=---, Back=---"},
        {"^PRC,12,13", "Speed: Print=4, Feed=12, Back=---"},
        {"^CI28,65,66,67", "Cange F/E: Charset=28, 1 remaps"},
        {"^CI25,x,66", "Cange F/E: Charset=---, 1 remaps"},
        {"^SZ2", "Set ZPL: v50"},
        {"^SZ3", "Set ZPL: v---"},
        {"^B6", "Barcode: #---, 0 param(s)"},
        {"^BH", "Barcode: #---, 0 param(s)"},
        {"^BCN,100,Y,N,N", "Barcode: #C, 4 param(s)"},
        {"^BQN,2,10", "Barcode: #Q, 2 param(s)"},
        {"^A@N,40,30,E:MYFONT.TTF", "SelectFont: #MYFONT.TTF, 40x30, Orient=N, Drv=E"},
        {"^A@N,40,30,:X.TTF", "SelectFont: #X.TTF, 40x30, Orient=N, Drv=R"},
        {"^A0N,30", "SelectFont: #0, 30x---, Orient=N, Drv=---"},
        {"^ABq,0,40000", "SelectFont: #B, ---x---, Orient=---, Drv=---"},
        {"^Ab", "Ab"}, // code letters are taken as they stand
        {"^A0,20,20", "SelectFont: #0, 20x20, Orient=---, Drv=---"},
        {"^CFb,60", "SetFont: B, 60x---"},
        {"^CF0,-1,40001", "SetFont: 0, 32000x32000"},
        {"^FO10,20", "FieldOrigin: [10, 20], Align=---"},
        {"^FO-1,32001,1", "FieldOrigin: [---, ---], Align=49"},
        {"^FT5,6,2", "FieldTypeset: [5, 6], Align=50"},
        {"^LH1,2", "LabelHome: [1, 2]"},
        {"^POI", "PrintOrient: Inverted"},
        {"^PO", "PrintOrient: Normal"},
        {"^POx", "PrintOrient: Normal"},
        {"^JMb", "PrintDensity: B"},
        {"^MNw", "MediaTracking: W"},
        {"^MTX", "MediaType: ---"},
        {"^LRY", "LabelReservse: Y"},
        {"^PMN", "PrintMirror: N"},
        {"^JUs", "Config: S"},
        {"^FH", "HexEsc: ---"},
        {"^FH\\", "HexEsc: \\"},
        {"^FHa", "HexEsc: a"},
        {"^CC+", "SetCaret: +"},
        {"^LL1200,y", "LabelLen: 1200, All=Y"},
        {"^MMT,N", "PrintMode: T, PrePeel=N"},
        {"^MUd,200,300", "MeasureUnits: Units=D, Base=200, Conv=300"},
        {"^PA1,0,1,x,5", "AdvTextProp: Def=1, BiDi=0, Shaping=1, OT=---"},
        {"^PQ2,0,1,Y,n", "CopyCount: Total=2, PauseAfter=---, SNrep=1, OP=Y, CE=N"},
        {"^FDHello, world", "Data: Hello, world"},
        {"^FR", "FieldReverse!"},
        {"^FW", "FW"},
        {"^ZZ", "ZZ"},
    };
    // Streaming the input into the failure message names the case that failed.
    for (const Case& c : cases)
        EXPECT_EQ(Command(c.zpl)->describe(), c.described) << c.zpl;
}

// In ^B3R,Y,80,N the first Y asks for a check digit, 80 is the height and the final N hides the
// interpretation line.
TEST(ZplCommandsTest, BarcodeCommandsBuildTheirSymbols) {
    auto code = Command("^B3R,Y,80,N");
    ASSERT_NE(dynamic_cast<ZplBarcodeCmd*>(code.get()), nullptr);
    const auto& b39 = static_cast<ZplBarcodeCmd&>(*code);
    ASSERT_NE(b39.barcode, nullptr);
    EXPECT_EQ(b39.barcode->type, '3');
    EXPECT_EQ(b39.barcode->orientation, 'R');
    EXPECT_EQ(b39.barcode->height, 80);
    EXPECT_EQ(b39.barcode->interpretation, InterpretationLine::None);
    EXPECT_TRUE(static_cast<const Barcode39&>(*b39.barcode).checkDigit);

    struct Case {
        const char* zpl;
        InterpretationLine line;
        std::optional<int32_t> height;
    } cases[] = {
        {"^BAN,50", InterpretationLine::Below, 50},
        {"^BAN,50,Y,Y", InterpretationLine::Above, 50},
        {"^BAN,0,y,n", InterpretationLine::Below, 1},
        {"^BCN,-3,N", InterpretationLine::None, 32000},
        {"^BCN,,Y,Y,Y,A", InterpretationLine::Above, std::nullopt},
    };
    for (const Case& c : cases) {
        auto cmd = Command(c.zpl);
        const auto& b = static_cast<ZplBarcodeCmd&>(*cmd);
        ASSERT_NE(b.barcode, nullptr) << c.zpl;
        EXPECT_EQ(b.barcode->interpretation, c.line) << c.zpl;
        EXPECT_EQ(b.barcode->height, c.height) << c.zpl;
    }
    // The fifth parameter takes a lowercase y as yes, and the sixth gives the mode.
    auto c128 = Command("^BCN,,Y,Y,y,A");
    const auto& b128 = static_cast<const Barcode128&>(*static_cast<ZplBarcodeCmd&>(*c128).barcode);
    EXPECT_TRUE(b128.checkDigit);
    EXPECT_EQ(b128.mode, 'A');
    // With no parameters, Code 128 uses mode N.
    auto plain = Command("^BC");
    EXPECT_EQ(static_cast<const Barcode128&>(*static_cast<ZplBarcodeCmd&>(*plain).barcode).mode, 'N');
    // Types that are read but draw nothing make no symbol.
    EXPECT_EQ(static_cast<ZplBarcodeCmd&>(*Command("^BQN,2,10")).barcode, nullptr);
}

// Each ^FS yields reverse false and the default font, size 9. The origin outlives ^FS, and ^FO7
// changes only x, so later shapes sit at 7,50. ^GC and a bare ^GD fall back to 3 by 3 with border
// 1, and a bare ^GD leans R.
TEST(ZplApplyTest, GraphicsDrawAtTheFieldOrigin) {
    Label label;
    EXPECT_EQ(label.Apply("^XA^FO100,50^GB200,100,5^FS^GB0,0,0^FO7^GC^GE10,20,3^GD30,40,2,,L^GD^XZ"),
              (Calls{"box 100,50 200x100 t=5 k=0", "reverse false", "font (default) 9 false 1",
                     "box 100,50 1x1 t=1 k=0", "ellipse 7,50 3x3 t=1", "ellipse 7,50 10x20 t=3",
                     "line 7,50 30x40 t=2 L", "line 7,50 3x3 t=1 R"}));
}

// ^FR emits reverse true when the data is drawn, and ^FB turns the field into a block of width
// 300, right aligned. After ^FS the flag and kind reset, yet the origin and the block width stay;
// a plain field still passes width 0 and L.
TEST(ZplApplyTest, FieldEndResetsTheFieldState) {
    Label label;
    label.Apply("^FO5,6^FR^FB300,2,,R^FDtext");
    EXPECT_TRUE(label.context->fieldReverse);
    EXPECT_EQ(label.context->fieldKind, FieldKind::BlockField);
    EXPECT_EQ(label.canvas.calls, (Calls{"reverse true", "text 'text' 5,6 w=300 R"}));
    label.Apply("^FS^FDplain");
    EXPECT_FALSE(label.context->fieldReverse);
    EXPECT_EQ(label.context->fieldKind, FieldKind::PlainField);
    EXPECT_EQ(label.context->fieldOriginX, 5); // the origin stays
    EXPECT_EQ(label.context->textBlock.width, 300);
    EXPECT_EQ(label.canvas.calls,
              (Calls{"reverse false", "font (default) 9 false 1", "text 'plain' 5,6 w=0 L"}));
}

TEST(ZplApplyTest, FontsFollowTheTableTheDefaultAndTheOverride) {
    Label label;
    // Font 0 maps to Verdana, bold, with width scale 0.75. Font B uses the default family at the
    // given height. ^A@ drops its E: drive prefix and keeps the name as the family.
    EXPECT_EQ(label.Apply("^A0N,30"), (Calls{"font Verdana 30 true 0.75"}));
    EXPECT_EQ(label.Apply("^ABN,30"), (Calls{"font (default) 30 false 1"}));
    EXPECT_EQ(label.Apply("^A@N,25,,E:Courier New"), (Calls{"font Courier New 25 false 1"}));
    // The default font changes at the next field end, not before.
    EXPECT_EQ(label.Apply("^CF0,60^FDx^FS"),
              (Calls{"text 'x' 0,0 w=0 L", "reverse false", "font Verdana 60 true 0.75"}));
    // A size override in the registry: width 20, height 40. It is read once a
    // conversion (a context), when a font of that name is first selected.
    Label next;
    // The override is two four-byte values, width first, then height.
    uint8_t value[8] = {20, 0, 0, 0, 40, 0, 0, 0};
    next.registry.Write("Font_0_Size", value, 8);
    // With no height given, font 0 takes the registry height 40 and records width 20 on the
    // context.
    EXPECT_EQ(next.Apply("^A0N"), (Calls{"font Verdana 40 true 0.75"}));
    EXPECT_EQ(next.context->font.width, 20);
    // An explicit height of 30 wins over the override. Each ^FS restores the default font, and the
    // second bare ^A0N reuses the override without reopening the registry. ^ABN opens it once for
    // B, finds nothing and falls back to height 9.
    EXPECT_EQ(next.Apply("^A0N,30^FS^A0N^FS^ABN"), (Calls{"font Verdana 30 true 0.75", "reverse false",
                                                        "font (default) 9 false 1",
                                                        "font Verdana 40 true 0.75", "reverse false",
                                                        "font (default) 9 false 1",
                                                        "font (default) 9 false 1"}));
    EXPECT_EQ(next.context->font.width, std::nullopt);
    EXPECT_EQ(next.opened, 2); // once for font 0, once for font B
}

TEST(ZplApplyTest, DensityOrientationAndHexIndicator) {
    Label label;
    // Only the density change reaches the canvas; orientation, hex indicator, field orientation
    // and label home are context state.
    EXPECT_EQ(label.Apply("^JMB^POI^FH\\^FWr,1^LH10,20"), (Calls{"half true"}));
    EXPECT_TRUE(label.context->halfDensity);
    EXPECT_TRUE(label.context->inverted);
    EXPECT_EQ(label.context->hexIndicator, '\\');
    EXPECT_EQ(label.context->fieldOrientation, 'R');
    EXPECT_EQ(label.context->fieldJustification, '1');
    EXPECT_EQ(label.context->labelHomeX, 10);
    // A bare ^FH restores the underscore indicator, and a bare ^FW restores orientation N.
    EXPECT_EQ(label.Apply("^JMA^PON^FH^FW"), (Calls{"half false"}));
    EXPECT_FALSE(label.context->inverted);
    EXPECT_EQ(label.context->hexIndicator, '_');
    EXPECT_EQ(label.context->fieldOrientation, 'N');
}

TEST(ZplApplyTest, StoredDefaultsChangeOnlyWhatIsGiven) {
    Label label;
    // ^BY leaves the stored height at 10 because none is given. ^CF with an empty letter keeps A,
    // sets height 50 and keeps width 5.
    label.Apply("^BY4,2.46^CF,50");
    const BarcodeDefaultsRecord by = ReadBarcodeDefaults(label.storage);
    EXPECT_EQ(by.module, 4);
    EXPECT_FLOAT_EQ(by.ratio, 2.5f);
    EXPECT_EQ(by.height, 10);
    const DefaultFontRecord cf = ReadDefaultFont(label.storage);
    EXPECT_EQ(cf.letter, 'A');
    EXPECT_EQ(cf.height, 50);
    EXPECT_EQ(cf.width, 5);
    // Empty parameters keep the stored module; only the height changes to 77.
    label.Apply("^BY,,77");
    EXPECT_EQ(ReadBarcodeDefaults(label.storage).module, 4);
    EXPECT_EQ(ReadBarcodeDefaults(label.storage).height, 77);
}

TEST(ZplApplyTest, BarcodeFieldDrawsBarsAndItsLine) {
    Label label;
    // Code 39 "A", module 2, ratio 3: start, A, stop; bars of 2 and 6 dots.
    const Calls calls = label.Apply("^BY2,3,40^FO10,20^B3N,N,,Y,N^FDA^FS");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "save");
    EXPECT_EQ(calls[1].rfind("bar 10,20 ", 0), 0u) << calls[1];
    int bars = 0;
    for (const auto& c : calls)
        bars += c.rfind("bar ", 0) == 0;
    EXPECT_EQ(bars, 15); // five bars per symbol, three symbols
    // The line goes 8 dots below the bars, centred over the whole run.
    const std::string line = "text 'A' 10,68 w=" + std::to_string(3 * (3 * 6 + 7 * 2)) + " C";
    EXPECT_NE(std::find(calls.begin(), calls.end(), line), calls.end()) << fmt::format("{}", fmt::join(calls, "\n"));
    EXPECT_EQ(label.context->fieldKind, FieldKind::PlainField); // after the FS
}

TEST(ZplApplyTest, RotatedBarcodeTurnsAboutTheFieldOrigin) {
    Label label;
    label.canvas.scale = 2.0f;
    label.canvas.textHeight = 23.5f; // 24 pixels, 12 dots at scale 2
    // The interpretation line goes above here, with the bars 30 dots tall.
    const Calls calls = label.Apply("^BY2,3,40^FO10,20^B3R,N,30,Y,Y^FDA");
    // The shift is the bar height of 30 dots at scale 2, and the turn is about the origin 10,20 at
    // scale 2.
    EXPECT_EQ(calls.at(1), "translate 60 0");          // the bar height, in pixels
    EXPECT_EQ(calls.at(2), "rotate 90 about 20,40");  // the field origin, in pixels
    // The text height of 23.5 pixels rounds to 24, 12 dots, so the line starts 20 − 12 − 8 = 0
    // dots down. Its width is the same 96 as the upright symbol.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "text 'A' 10,0 w=96 C"), calls.end());
    EXPECT_EQ(calls.back(), "restore");
}

TEST(ZplApplyTest, BarcodeTypesWithoutSymbolDrawNothing) {
    Label label;
    // Their data is a symbol's content, not text: nothing is drawn, and each
    // field is named as skipped. The field after the FS is plain again.
    EXPECT_EQ(label.Apply("^FO5,6^B6^FDx^FS^BQN,2,10^FDy^FS^BEN,40^FD12345^FS^FDplain"),
              (Calls{"reverse false", "font (default) 9 false 1", "reverse false",
                     "font (default) 9 false 1", "reverse false", "font (default) 9 false 1",
                     "text 'plain' 5,6 w=0 L"}));
    EXPECT_EQ(label.context->barcode, nullptr);
    EXPECT_EQ(label.context->skippedFields,
              (std::vector<std::string>{"barcode field of type 6 at 5,6 is not drawn (1 byte of data)",
                                        "barcode field of type Q at 5,6 is not drawn (1 byte of data)",
                                        "barcode field of type E at 5,6 is not drawn (5 bytes of data)"}));
    // A symbol of an earlier field does not draw a later field of another type.
    EXPECT_EQ(label.Apply("^BCN,40^FDA^FS^BQN^FDB^FS").size(),
              label.Apply("^BCN,40^FDA^FS").size() + 2);
}

// The second pass starts from the context state the first pass left behind and must still yield
// exactly the same calls, so applying a command list can be repeated.
TEST(ZplApplyTest, ApplyingTwiceGivesTheSameDrawing) {
    Label label;
    const std::string zpl = "^XA^FO10,10^A0N,20^FDOne^FS^FO10,40^GB100,3,3^FS^XZ";
    std::vector<std::unique_ptr<ZplCommand>> commands;
    for (const ZplToken& t : Tokenize(zpl))
        commands.push_back(MakeZplCommand(t));
    Calls passes[2];
    for (Calls& pass : passes) {
        label.canvas.calls.clear();
        for (const auto& c : commands)
            c->apply(*label.context);
        pass = label.canvas.calls;
    }
    EXPECT_EQ(passes[0], passes[1]);
}
