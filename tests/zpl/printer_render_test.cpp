// Whole conversions in the printer dialect on the platform's raster backend,
// each beside the driver's dialect where the two differ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/png_writer.h"
#include "opl/opl.h"
#include "tests/support/barcode_reader.h"
#include "zpl/converter.h"

#if defined(TM7XX_HAVE_ZXING)
#include <ZXing/ReadBarcode.h>
#endif

using namespace TmZpl;
using orva::common::DriverSettings;

namespace {

// The drawn label before halftoning, one flag a pixel (dark).
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> dark;
    bool recognized = false;
    std::vector<std::string> skipped;
    bool Dark(uint32_t x, uint32_t y) const {
        return x < width && y < height && dark[y * width + x];
    }
    size_t Count(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) const {
        size_t n = 0;
        for (uint32_t y = y0; y < y1 && y < height; ++y)
            for (uint32_t x = x0; x < x1 && x < width; ++x)
                n += Dark(x, y);
        return n;
    }
    // The box of the dark pixels: left, top, right, bottom (exclusive).
    std::array<uint32_t, 4> InkBox() const {
        std::array<uint32_t, 4> b{width, height, 0, 0};
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (Dark(x, y))
                    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x + 1),
                         std::max(b[3], y + 1)};
        return b;
    }
};

Picture Render(const std::string& zpl, uint32_t dialect, uint32_t resolution = 300,
               std::pair<uint32_t, uint32_t> media = {0, 0}) {
    DriverSettings settings;
    if (media.first > 0)
        settings.MediaWidth = media.first;
    if (media.second > 0)
        settings.MediaLength = media.second;
    settings.Resolution = resolution;
    settings.ZplDialect = dialect;
    std::vector<uint8_t> pixels;
    const ZplJobResult r = CZplGen::ProcessData(reinterpret_cast<const uint8_t*>(zpl.data()),
                                                static_cast<uint32_t>(zpl.size()), settings,
                                                raster::CreateRasterSurface, nullptr, &pixels);
    Picture p;
    p.recognized = r.recognized;
    p.skipped = r.skippedFields;
    if (!r.rendered)
        return p;
    p.width = r.width;
    p.height = r.height;
    const size_t stride = pixels.size() / r.height;
    p.dark.resize(static_cast<size_t>(r.width) * r.height);
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 0; x < r.width; ++x)
            p.dark[y * r.width + x] = pixels[y * stride + x * 4 + 1] < 128;
    if (const char* dir = std::getenv("TM7XX_TEST_PNG_DIR")) {
        static int n = 0;
        std::vector<uint8_t> bits((r.width + 7) / 8 * r.height);
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                if (p.Dark(x, y))
                    bits[y * ((r.width + 7) / 8) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        orva::common::WriteOneBitPng(std::string(dir) + "/printer-" + std::to_string(++n) + ".png",
                                     bits.data(), r.width, r.height, (r.width + 7) / 8);
    }
    return p;
}

constexpr uint32_t kDriver = 0, kPrinter = 1;

} // namespace

// Small labels on which the dialects part: each check holds for the printer
// dialect and fails for the driver's. At 300 dpi a dot is 300 / 304.8 pixels.
TEST(PrinterRenderTest, WhereTheDialectsDiffer) {
    const struct Case {
        const char* name;
        std::string zpl;
        std::function<bool(const Picture&)> check;
    } cases[] = {
        {"^FT puts the baseline on the origin", "^XA^FT100,200^A0N,60^FDHI^FS^XZ",
         [](const Picture& p) {
             const auto box = p.InkBox();
             return box[3] >= 190 && box[3] <= 198 && box[1] > 140 && box[0] >= 96;
         }},
        {"white box clears what is below",
         "^XA^FO0,0^GB200,200,200^FS^FO50,50^GB100,100,100,W^FS^XZ",
         [](const Picture& p) { return !p.Dark(98, 98) && p.Dark(20, 20) && p.Dark(180, 180); }},
        {"^PO I turns the label of ^PW x ^LL", "^XA^PW400^LL300^POI^FO0,0^GB50,50,50^FS^XZ",
         [](const Picture& p) {
             return p.width >= 392 && p.height >= 294 && p.Count(0, 0, 60, 60) == 0 &&
                    p.Count(350, 250, 400, 300) > 1500;
         }},
        {"turned text runs down the label", "^XA^FO50,50^A0R,60^FDHELLO^FS^XZ",
         [](const Picture& p) {
             const auto box = p.InkBox();
             return box[3] - box[1] > 2 * (box[2] - box[0]);
         }},
        {"^GF draws its image", "^XA^FO10,10^GFA,8,8,1,FFFFFFFFFFFFFFFF^FS^XZ",
         [](const Picture& p) { return p.Count(8, 8, 20, 20) >= 49; }},
        {"a driver's wrapper before ^XA is skipped",
         "\x1B%-12345X@PJL\r\n^XA^FO0,0^GB50,50,50^FS^XZ",
         [](const Picture& p) { return p.recognized && p.Count(0, 0, 50, 50) > 2000; }},
        {"^CF applies at once", "^XA^CF0,80^FO0,0^FDHI^FS^XZ",
         [](const Picture& p) { return p.InkBox()[3] > 50; }},
        {"^FH decodes hexadecimal escapes", "^XA^FO0,0^A0N,60^FH^FD_41^FS^XZ",
         [](const Picture& p) {
             // One letter A, not four characters.
             const auto box = p.InkBox();
             return box[2] > box[0] && box[2] - box[0] < 50;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.check(Render(c.zpl, kPrinter))) << "printer dialect: " << c.name;
        EXPECT_FALSE(c.check(Render(c.zpl, kDriver))) << "driver dialect: " << c.name;
    }
}

TEST(PrinterRenderTest, LabelSizeComesFromPwAndLl) {
    // 812 x 1218 dots at 203 dpi: a 4 x 6 inch label, 1200 x 1800 pixels.
    const Picture p = Render("^XA^PW812^LL1218^FO10,10^GB20,20,20^FS^XZ", kPrinter, 200);
    EXPECT_EQ(p.width, 1200u);
    EXPECT_EQ(p.height, 1800u);
    // Without them it is as large as the drawing, rounded up to eight.
    const Picture q = Render("^XA^FO10,10^GB20,20,20^FS^XZ", kPrinter, 200);
    EXPECT_EQ(q.width, 48u);
    EXPECT_EQ(q.height, 48u);
    // What lies beyond ^PW is cut off, not a reason for a larger label.
    const Picture cut = Render("^XA^PW100^LL100^FO90,90^GB50,50,50^FS^XZ", kPrinter, 300);
    EXPECT_EQ(cut.width, 104u);
    EXPECT_EQ(cut.height, 104u);
    EXPECT_GT(cut.Count(92, 92, 98, 98), 30u);
}

// The media's size is the label's where ^PW or ^LL is not given, and ^PO I
// turns the label within it.
TEST(PrinterRenderTest, MediaSizeWhereTheLabelGivesNone) {
    const std::pair<uint32_t, uint32_t> media{300, 400};
    const Picture p = Render("^XA^FO10,10^GB20,20,20^FS^XZ", kPrinter, 300, media);
    EXPECT_EQ(p.width, 296u); // 300 x 400 dots at 0.98 pixels a dot, up to eight
    EXPECT_EQ(p.height, 400u);
    const Picture given = Render("^XA^PW100^FO10,10^GB20,20,20^FS^XZ", kPrinter, 300, media);
    EXPECT_EQ(given.width, 104u);
    EXPECT_EQ(given.height, 400u);
    // Turned half round within the media: the box lands near the far corner.
    const Picture turned = Render("^XA^POI^FO10,10^GB20,20,20^FS^XZ", kPrinter, 300, media);
    const std::array<uint32_t, 4> box = turned.InkBox();
    EXPECT_NEAR(box[0], 270 * 300 / 304.8, 2);
    EXPECT_NEAR(box[1], 370 * 300 / 304.8, 2);
    EXPECT_NEAR(box[2], 290 * 300 / 304.8, 2);
    EXPECT_NEAR(box[3], 390 * 300 / 304.8, 2);
}

// Font 0 at a width equal to its height is as wide as in a reference render of
// a real-world label at 8 dots/mm (tests/zpl/labels/references/amazon.zpl): the
// ink of these lines spans the dots measured there, within 3.5 % (our face is
// not the printer's, so single words differ either way; at 0.81 of our face's
// width they were 5 to 7 % wider).
TEST(PrinterRenderTest, ScalableFontIsAsWideAsInTheReferenceRender) {
    const struct Case {
        const char* zpl;
        double dots;
    } cases[] = {
        {"^XA^A0,30,30^FO20,20^FDAmazon^FS^XZ", 90},
        {"^XA^A0,30,30^FO20,20^FD&769000000000^FS^XZ", 187},
        {"^XA^A0,25,25^FO20,20^FDMerchant^FS^XZ", 90},
        {"^XA^A0,25,25^FO20,20^FDAmazon.com,^FS^XZ", 133},
    };
    for (const Case& c : cases) {
        const std::array<uint32_t, 4> box = Render(c.zpl, kPrinter, 200).InkBox();
        EXPECT_NEAR((box[2] - box[0]) * 203.2 / 300, c.dots, 0.035 * c.dots) << c.zpl;
    }
}

TEST(PrinterRenderTest, ReverseFieldsAndLabelReverse) {
    const std::string box = "^FO0,0^GB100,100,100^FS";
    // ^FR over a black box leaves a white hole; ^LR reverses every field.
    const Picture fr = Render("^XA" + box + "^FO25,25^FR^GB50,50,50^FS^XZ", kPrinter);
    EXPECT_FALSE(fr.Dark(49, 49));
    EXPECT_TRUE(fr.Dark(10, 10));
    const Picture lr = Render("^XA^LRY" + box + "^FO25,25^GB50,50,50^FS^XZ", kPrinter);
    EXPECT_FALSE(lr.Dark(49, 49));
    EXPECT_TRUE(lr.Dark(10, 10));
}

TEST(PrinterRenderTest, MalformedGraphicFieldDrawsNothingAndSaysWhy) {
    const Picture p =
        Render("^XA^FO0,0^GB20,20,20^FS^FO40,0^GFA,4,4,1,:Z64:eJzrB1oAAbAA:1234^FS^XZ", kPrinter);
    ASSERT_EQ(p.skipped.size(), 1u);
    EXPECT_EQ(p.skipped[0].rfind("graphic field at 40,0 is not drawn: ", 0), 0u) << p.skipped[0];
    EXPECT_EQ(p.Count(30, 0, p.width, p.height), 0u);
}

// The printer dialect prints each format as a label: the job holds one label
// job after the other. The driver's dialect draws them all on one label.
TEST(PrinterRenderTest, EachFormatIsALabelOfItsOwn) {
    const std::string zpl = "^XA^FO0,0^GB50,50,50^FS^XZ^XA^XZ^XA^FO0,0^GB80,80,80^FS^XZ";
    const auto rasterBlocks = [&](uint32_t dialect) {
        DriverSettings settings;
        settings.Resolution = 300;
        settings.ZplDialect = dialect;
        const ZplJobResult r = CZplGen::ProcessData(reinterpret_cast<const uint8_t*>(zpl.data()),
                                                    static_cast<uint32_t>(zpl.size()), settings);
        std::vector<uint32_t> widths;
        for (const orva::OplCommand& c : orva::OplCommands{r.job.data(), r.job.size()})
            if (c.data[1] == 'D')
                widths.push_back(orva::ReadLe32(c.data + 8));
        return widths;
    };
    EXPECT_EQ(rasterBlocks(kPrinter), (std::vector<uint32_t>{56, 80}));
    EXPECT_EQ(rasterBlocks(kDriver), (std::vector<uint32_t>{80}));
}

#if defined(TM7XX_HAVE_ZXING)
namespace {
// Reads the symbol of a drawn label with an independent decoder.
std::string Decode(const Picture& p, ZXing::BarcodeFormat format) {
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    return orva::test::DecodeWithQuietZone(
        p.width, p.height, [&](uint32_t x, uint32_t y) { return p.Dark(x, y); }, hints);
}
} // namespace

// The symbols as the printer dialect places and turns them, at both printer
// resolutions (a dot is 1.48 or 0.98 pixels): each decodes with its data.
TEST(PrinterRenderTest, SymbolsScanWhereverTheyArePlaced) {
    const struct Case {
        std::string zpl;
        ZXing::BarcodeFormat format;
        std::string text;
    } cases[] = {
        {"^XA^FO20,20^BQN,2,5^FDQA,https://example.com/t/0042^FS^XZ", ZXing::BarcodeFormat::QRCode,
         "https://example.com/t/0042"},
        {"^XA^BY2^FT100,400^BCB,100,N,N,N^FDTURNED^FS^XZ", ZXing::BarcodeFormat::Code128, "TURNED"},
        {"^XA^BY2^FWI^FO20,20^BCN,100,N,N,N^FD>;0012345678^FS^XZ", ZXing::BarcodeFormat::Code128,
         "0012345678"},
        {"^XA^BY2^FWR^FO20,20^BC,100,N,N,N^FDDEFAULT R^FS^XZ", ZXing::BarcodeFormat::Code128,
         "DEFAULT R"},
        {"^XA^FO20,20^BXN,6,200^FDTM7XX DATA MATRIX^FS^XZ", ZXing::BarcodeFormat::DataMatrix,
         "TM7XX DATA MATRIX"},
        {"^XA^BY2^FO20,20^B7N,5,3^FDPDF417 ON A LABEL^FS^XZ", ZXing::BarcodeFormat::PDF417,
         "PDF417 ON A LABEL"},
        {"^XA^BY3^FO40,20^BEN,100,Y,N^FD501234567890^FS^XZ", ZXing::BarcodeFormat::EAN13,
         "5012345678900"},
        {"^XA^BY3^FO40,20^B2N,100,Y,N^FD12345670^FS^XZ", ZXing::BarcodeFormat::ITF, "12345670"},
        {"^XA^BY2^FO40,20^BAN,80,Y,N^FDCODE 93 LABEL^FS^XZ", ZXing::BarcodeFormat::Code93,
         "CODE 93 LABEL"},
        {"^XA^BY2^FO40,20^BKN,N,80,Y,N,A,B^FD40156^FS^XZ", ZXing::BarcodeFormat::Codabar,
         "40156"}, // read without its start and stop
        {"^XA^BY2^FO40,20^B8N,80,Y,N^FD5512345^FS^XZ", ZXing::BarcodeFormat::EAN8, "55123457"},
        {"^XA^BY2^FO40,20^BUN,80,Y,N,Y^FD07000002198^FS^XZ", ZXing::BarcodeFormat::UPCA,
         "070000021985"},
        {"^XA^FO20,20^BON,4^FDAZTEC ON A LABEL^FS^XZ", ZXing::BarcodeFormat::Aztec,
         "AZTEC ON A LABEL"},
        {"^XA^FO20,20^BD2^FD001840152382802PARCEL 42^FS^XZ", ZXing::BarcodeFormat::MaxiCode,
         "152382802\x1D"
         "840\x1D"
         "001\x1DPARCEL 42"},
    };
    for (const Case& c : cases) {
        for (const uint32_t resolution : {200u, 300u}) {
            const Picture p = Render(c.zpl, kPrinter, resolution);
            EXPECT_TRUE(p.skipped.empty())
                << c.zpl << ": " << (p.skipped.empty() ? "" : p.skipped[0]);
            EXPECT_EQ(Decode(p, c.format), c.text) << c.zpl << " at " << resolution;
        }
    }
}

// ^BS: the add-on beside an EAN-13, read with it.
TEST(PrinterRenderTest, AddOnReadsWithItsSymbol) {
    for (const char* addOn : {"12", "51234"}) {
        const std::string zpl = std::string("^XA^BY2^FO40,60^BEN,80,Y,N^FD501234567890^FS"
                                            "^FO248,60^BSN,80,Y,Y^FD") +
                                addOn + "^FS^XZ";
        for (const uint32_t resolution : {200u, 300u}) {
            const Picture p = Render(zpl, kPrinter, resolution);
            EXPECT_TRUE(p.skipped.empty()) << zpl;
            ZXing::DecodeHints hints;
            hints.setFormats(ZXing::BarcodeFormat::EAN13);
            hints.setTryHarder(true);
            hints.setEanAddOnSymbol(ZXing::EanAddOnSymbol::Require);
            EXPECT_EQ(
                orva::test::DecodeWithQuietZone(
                    p.width, p.height, [&](uint32_t x, uint32_t y) { return p.Dark(x, y); }, hints),
                std::string("5012345678900 ") + addOn)
                << zpl << " at " << resolution;
        }
    }
}

// Modules of a single dot: drawn on whole pixels, they read at both
// resolutions (at 12 dots/mm a dot is 0.98 pixels, and bars placed at that
// scale came and went with where their edges fell).
TEST(PrinterRenderTest, SingleDotModulesDecodeAtBothResolutions) {
    const struct Case {
        std::string zpl;
        ZXing::BarcodeFormat format;
        std::string text;
    } cases[] = {
        {"^XA^BY1^FO20,20^BCN,60,N,N,N^FDSINGLE DOT 128^FS^XZ", ZXing::BarcodeFormat::Code128,
         "SINGLE DOT 128"},
        {"^XA^BY1,2^FO20,20^B3N,N,60,N,N^FDSINGLE39^FS^XZ", ZXing::BarcodeFormat::Code39,
         "SINGLE39"},
        {"^XA^BY1^FO30,20^BEN,60,Y,N^FD501234567890^FS^XZ", ZXing::BarcodeFormat::EAN13,
         "5012345678900"},
        {"^XA^FO20,20^BQN,2,1^FDQA,TM7XX ONE DOT^FS^XZ", ZXing::BarcodeFormat::QRCode,
         "TM7XX ONE DOT"},
        {"^XA^BY1^FO20,20^B7N,3,3,4^FDPDF417 AT ONE DOT A MODULE^FS^XZ",
         ZXing::BarcodeFormat::PDF417, "PDF417 AT ONE DOT A MODULE"},
        // MaxiCode's hexagons stay apart, in every mode.
        {"^XA^FO20,20^BD4^FDMAXICODE MODE 4 ON A LABEL 0123456789^FS^XZ",
         ZXing::BarcodeFormat::MaxiCode, "MAXICODE MODE 4 ON A LABEL 0123456789"},
        {"^XA^FO20,20^BD5^FDMAXICODE MODE 5^FS^XZ", ZXing::BarcodeFormat::MaxiCode,
         "MAXICODE MODE 5"},
        {"^XA^FO20,20^BD6^FDMAXICODE MODE 6^FS^XZ", ZXing::BarcodeFormat::MaxiCode,
         "MAXICODE MODE 6"},
        // UPC-E from ten digits: the UPC-A number without its number system.
        {"^XA^BY2^FO30,20^B9N,60,Y,N,Y^FD1230000045^FS^XZ", ZXing::BarcodeFormat::UPCE, "01234531"},
        {"^XA^FO20,20^B0N,3^FDAZTEC AS B ZERO^FS^XZ", ZXing::BarcodeFormat::Aztec,
         "AZTEC AS B ZERO"},
        {"^XA^FO20,20^BD3^FD066826ABC123MAXICODE MODE 3^FS^XZ", ZXing::BarcodeFormat::MaxiCode,
         "ABC123\x1D"
         "826\x1D"
         "066\x1DMAXICODE MODE 3"},
    };
    for (const Case& c : cases) {
        for (const uint32_t resolution : {200u, 300u}) {
            const Picture p = Render(c.zpl, kPrinter, resolution);
            EXPECT_EQ(Decode(p, c.format), c.text) << c.zpl << " at " << resolution;
        }
    }
}

// Two-dot modules at 8 dots/mm are 2.95 pixels: a linear barcode keeps the
// length a printer gives it (within a pixel) instead of growing by a twentieth
// of a module per module, and still reads.
TEST(PrinterRenderTest, TwoDotLinearBarcodesKeepTheirPrintedLength) {
    const struct Case {
        std::string zpl;
        ZXing::BarcodeFormat format;
        std::string text;
        double dots; // the printed length
    } cases[] = {
        // Nine characters of 16 modules (3 wide of 3, 6 narrow, a narrow gap), less the last gap.
        {"^XA^BY2,3^FO20,20^B3N,N,60,N,N^FDAMZ1234^FS^XZ", ZXing::BarcodeFormat::Code39,
         "AMZ1234", (9 * 16 - 1) * 2},
        // 95 modules.
        {"^XA^BY2^FO30,20^BEN,60,N,N^FD501234567890^FS^XZ", ZXing::BarcodeFormat::EAN13,
         "5012345678900", 95 * 2},
        // Start A (11), "TM7XX2" (6 x 11), check (11), stop (13).
        {"^XA^BY2^FO20,20^BCN,60,N,N,N^FDTM7XX2^FS^XZ", ZXing::BarcodeFormat::Code128, "TM7XX2",
         (11 + 6 * 11 + 11 + 13) * 2},
    };
    for (const Case& c : cases) {
        const Picture p = Render(c.zpl, kPrinter, 200);
        EXPECT_EQ(Decode(p, c.format), c.text) << c.zpl;
        const auto box = p.InkBox();
        const double expected = c.dots * 300.0 / 203.2;
        EXPECT_NEAR(static_cast<double>(box[2] - box[0]), expected, 1.5) << c.zpl;
    }
}
#endif

// Data a symbol cannot hold draws nothing of that field, with the reason.
TEST(PrinterRenderTest, SymbolThatCannotHoldItsDataIsSkipped) {
    const std::string tooMuch(8000, '7');
    const Picture p =
        Render("^XA^FO0,0^GB20,20,20^FS^FO100,40^BQN,2,4^FDQA," + tooMuch + "^FS^XZ", kPrinter);
    ASSERT_EQ(p.skipped.size(), 1u);
    EXPECT_EQ(p.skipped[0].rfind("barcode field of type Q at 100,40 is not drawn: ", 0), 0u)
        << p.skipped[0];
    EXPECT_GT(p.skipped[0].size(),
              std::string("barcode field of type Q at 100,40 is not drawn: ").size());
    EXPECT_EQ(p.Count(40, 0, p.width, p.height), 0u);
}
