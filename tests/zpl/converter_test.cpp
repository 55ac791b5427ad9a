// Whole conversions on the platform's raster backend: what the printer gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/png_writer.h"
#include "opl/opl.h"
#include "tests/support/barcode_reader.h"
#include "zpl/converter.h"

#if defined(TM7XX_HAVE_ZXING)
#include <ZXing/ReadBarcode.h>
#endif

using namespace TmZpl;
using orva::Bytes;
using orva::common::DriverSettings;

namespace {
struct Raster {
    uint32_t width = 0, lines = 0;
    Bytes bits; // one bit a pixel, set = printed
    bool Dot(uint32_t x, uint32_t y) const {
        const uint32_t stride = (width + 7) / 8;
        return (bits[y * stride + x / 8] & (0x80 >> (x % 8))) != 0;
    }
};

Raster RasterOf(const Bytes& job) {
    Raster r;
    for (const orva::OplCommand& c : orva::OplCommands{job.data(), job.size()}) {
        if (c.data[1] == 'D') {
            r.lines = orva::ReadLe32(c.data + 4);
            r.width = orva::ReadLe32(c.data + 8);
            r.bits.assign(c.data + 12, c.data + c.length);
        }
    }
    return r;
}

DriverSettings At(uint32_t resolution, uint32_t rotation = 0) {
    DriverSettings s;
    s.Resolution = resolution;
    s.Rotation = rotation;
    return s;
}

ZplJobResult Convert(const std::string& zpl, const DriverSettings& settings = At(300)) {
    ZplJobResult r = CZplGen::ProcessData(reinterpret_cast<const uint8_t*>(zpl.data()),
                                          static_cast<uint32_t>(zpl.size()), settings);
    // A picture of what was printed, for a person to look at.
    if (const char* dir = std::getenv("TM7XX_TEST_PNG_DIR"); dir && !r.job.empty()) {
        const Raster raster = RasterOf(r.job);
        if (raster.lines) {
            static int n = 0;
            orva::common::WriteOneBitPng(std::string(dir) + "/label-" + std::to_string(++n) + ".png",
                                         raster.bits.data(), raster.width, raster.lines,
                                         (raster.width + 7) / 8);
        }
    }
    return r;
}

size_t DotsIn(const Raster& r, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    size_t n = 0;
    for (uint32_t y = y0; y < y1 && y < r.lines; ++y)
        for (uint32_t x = x0; x < x1 && x < r.width; ++x)
            n += r.Dot(x, y);
    return n;
}
} // namespace

TEST(ZplConverterTest, WhiteSpaceIsNotZpl) {
    const ZplJobResult r = Convert(" \r\n\t ");
    EXPECT_FALSE(r.recognized);
    EXPECT_TRUE(r.job.empty());
}

TEST(ZplConverterTest, EmptyFormatGivesTheSmallestJob) {
    const ZplJobResult r = Convert("^XA^XZ");
    EXPECT_TRUE(r.recognized);
    EXPECT_TRUE(r.rendered);
    EXPECT_EQ(r.width, 8u);
    EXPECT_EQ(r.height, 8u);
    const Bytes expected{0x1B, 0x73, 1, 0, 0, 0, 0x1B, 0x6E, 1, 0, 0x1B, 0x44, 1, 0,
                         0, 0, 0, 0, 8, 0, 0, 0, 0x1B, 0x45, 0x1B, 0x51};
    EXPECT_EQ(r.job, expected); // 8 blank lines, all trimmed
}

TEST(ZplConverterTest, ImageIsAsLargeAsTheDrawingRoundedUpToEight) {
    // At 300 dpi 101 x 40 dots end at pixel 100 across and 40 down.
    const ZplJobResult r = Convert("^XA^FO0,0^GB101,40,40^FS^XZ");
    EXPECT_EQ(r.width, 104u);
    EXPECT_EQ(r.height, 40u);
    const Raster raster = RasterOf(r.job);
    EXPECT_EQ(raster.width, 104u);
    EXPECT_TRUE(raster.Dot(50, 20));
    EXPECT_FALSE(raster.Dot(102, 20));

    const ZplJobResult turned = Convert("^XA^FO0,0^GB101,40,40^FS^XZ", At(300, 90));
    EXPECT_EQ(turned.width, 40u);
    EXPECT_EQ(turned.height, 104u);
}

TEST(ZplConverterTest, TwoFormatsLandOnOneImage) {
    const ZplJobResult r = Convert("^XA^FO10,10^GB40,40,40^FS^XZ^XA^FO200,100^GB40,40,40^FS^XZ");
    const Raster raster = RasterOf(r.job);
    EXPECT_GT(DotsIn(raster, 10, 10, 40, 40), 700u);
    EXPECT_GT(DotsIn(raster, 200, 100, 230, 130), 700u);
}

TEST(ZplConverterTest, ReversedFieldInvertsWhatIsBelow) {
    // A black square, and a reversed smaller square over its top-left quarter.
    const ZplJobResult r = Convert("^XA^FO0,0^GB100,100,100^FS^FO0,0^FR^GB50,50,50^FS^FO0,120^GB20,20,20^FS^XZ");
    const Raster raster = RasterOf(r.job);
    EXPECT_EQ(DotsIn(raster, 5, 5, 40, 40), 0u);          // inverted to white
    EXPECT_EQ(DotsIn(raster, 60, 60, 90, 90), 30u * 30u); // still black
    EXPECT_GT(DotsIn(raster, 2, 122, 15, 135), 150u);     // after FS black drawing resumes
}

TEST(ZplConverterTest, StoredDefaultsCarryOverToTheNextFile) {
    const std::string barcode = "^XA^FO10,10^B3N,N,50,N^FDAB^FS^XZ";
    Convert("^XA^BY2^XZ");
    const uint32_t narrow = Convert(barcode).width;
    Convert("^XA^BY4^XZ"); // only this file says so
    const uint32_t wide = Convert(barcode).width;
    EXPECT_GT(wide, narrow + 100);
    Convert("^XA^BY2^XZ"); // leave the printer memory as the other tests expect it
}

#if defined(TM7XX_HAVE_ZXING)
namespace {
// Reads the barcode of a printed raster with an independent decoder.
std::string Decode(const Raster& r, ZXing::BarcodeFormat format, bool checkDigit = false) {
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    hints.setValidateCode39CheckSum(checkDigit); // and strip it from the text
    return orva::test::DecodeWithQuietZone(
        r.width, r.lines, [&](uint32_t x, uint32_t y) { return r.Dot(x, y); }, hints);
}
} // namespace

TEST(ZplConverterTest, RenderedBarcodesScan) {
    struct Case {
        const char* zpl;
        ZXing::BarcodeFormat format;
        const char* text;
        bool checkDigit;
    } cases[] = {
        {"^XA^BY2,3,120^FO20,20^B3N,N,120,Y,N^FDTM7XX-123^FS^XZ", ZXing::BarcodeFormat::Code39, "TM7XX-123", false},
        {"^XA^BY2,3,120^FO20,20^B3N,Y,120,N,N^FDCHECK 43^FS^XZ", ZXing::BarcodeFormat::Code39, "CHECK 43", true},
        {"^XA^BY2^FO20,20^BAN,120,Y,N^FDLABEL-93/X^FS^XZ", ZXing::BarcodeFormat::Code93, "LABEL-93/X", false},
        {"^XA^BY2^FO20,20^BCN,120,Y,N,N^FDTagmate 750^FS^XZ", ZXing::BarcodeFormat::Code128, "Tagmate 750", false},
        {"^XA^BY3^FO20,20^BCN,120,N,N,N,A^FD0123456789012^FS^XZ", ZXing::BarcodeFormat::Code128, "0123456789012", false},
        {"^XA^BY2^FO20,20^BCN,120,N,N,N,A^FDAB1234cd^FS^XZ", ZXing::BarcodeFormat::Code128, "AB1234cd", false},
    };
    for (const Case& c : cases) {
        for (uint32_t dpi : {300u, 203u}) {
            const ZplJobResult r = Convert(c.zpl, At(dpi == 203 ? 200 : 300));
            ASSERT_FALSE(r.job.empty()) << c.zpl;
            EXPECT_EQ(Decode(RasterOf(r.job), c.format, c.checkDigit), c.text) << c.zpl << " at " << dpi;
        }
    }
}

TEST(ZplConverterTest, EverySymbologyModuleWidthAndResolutionScans) {
    const struct {
        const char* command;
        ZXing::BarcodeFormat format;
        const char* data;
    } symbologies[] = {
        {"^B3N,N,100,N,N", ZXing::BarcodeFormat::Code39, "TM7-39"},
        {"^BAN,100,N,N", ZXing::BarcodeFormat::Code93, "TM7-93"},
        {"^BCN,100,N,N,N", ZXing::BarcodeFormat::Code128, "Tm7 128"},
    };
    for (const auto& symbology : symbologies) {
        for (int module = 1; module <= 10; ++module) {
            for (uint32_t resolution : {150u, 200u, 300u, 600u}) {
                const std::string zpl = "^XA^BY" + std::to_string(module) + ",3^FO20,20" +
                                        symbology.command + "^FD" + symbology.data + "^FS^XZ";
                const ZplJobResult r = Convert(zpl, At(resolution));
                ASSERT_FALSE(r.job.empty()) << zpl;
                EXPECT_EQ(Decode(RasterOf(r.job), symbology.format), symbology.data)
                    << zpl << " at " << resolution << " dpi";
            }
        }
    }
    Convert("^XA^BY2,3^XZ"); // leave the printer memory as the other tests expect it
}

TEST(ZplConverterTest, RotatedBarcodeScans) {
    const ZplJobResult r = Convert("^XA^BY2^FO20,20^BCR,120,N,N,N^FDTURNED^FS^XZ");
    EXPECT_GT(r.height, r.width); // drawn upright
    EXPECT_EQ(Decode(RasterOf(r.job), ZXing::BarcodeFormat::Code128), "TURNED");
}
#endif

TEST(ZplConverterTest, SurfaceTheBackendCannotMakeIsAnError) {
    // The backend makes the first 8 x 8 surface and nothing larger.
    const SurfaceFactory stingy = [](uint32_t w, uint32_t h) -> std::unique_ptr<raster::IRasterSurface> {
        return w <= 8 && h <= 8 ? raster::CreateRasterSurface(w, h) : nullptr;
    };
    const std::string zpl = "^XA^FO10,10^GB200,100,3^FS^XZ";
    EXPECT_THROW(CZplGen::ProcessData(reinterpret_cast<const uint8_t*>(zpl.data()),
                                      static_cast<uint32_t>(zpl.size()), At(300), stingy, nullptr),
                 orva::common::Exception);
}

TEST(ZplConverterTest, LabelsLargerThanAnySurfaceAreRefused) {
    DriverSettings offset = At(300);
    offset.OffsetX = 60000;
    DriverSettings turned = At(300, 90);
    turned.OffsetY = 20;
    const struct {
        std::string zpl;
        DriverSettings settings;
        const char* message;
    } cases[] = {
        // The measured size is named.
        {"^XA^FO0,0^GB40000,10,3^FS^XZ", At(300), "label of 31497x10 pixels exceeds 3600 x 21600"},
        {"^XA^FO0,0^GB10,30000,3^FS^XZ", At(300), "label of 10x29528 pixels exceeds 3600 x 21600"},
        {"^XA^CF0,32000^FS^FO0,0^FDW^FS^XZ", At(300), nullptr},
        {"^XA^BY2^FO0,0^BCN,50,N^FD" + std::string(114, 'X') + "^FS^XZ", At(200), nullptr},
        // With offsets (and turned), the size the backend would be asked for.
        {"^XA^FO0,0^GB100,100,100^FS^XZ", offset, "label of 60104x104 pixels exceeds 3600 x 21600"},
        {"^XA^FO0,0^GB3650,100,100^FS^XZ", turned, "label of 104x3616 pixels exceeds 3600 x 21600"},
    };
    for (const auto& c : cases) {
        try {
            const ZplJobResult r = Convert(c.zpl, c.settings);
            ADD_FAILURE() << c.zpl << " gave an image of " << r.width << "x" << r.height;
        } catch (const orva::common::Exception& e) {
            if (c.message)
                EXPECT_STREQ(e.what(), c.message) << c.zpl;
            else
                EXPECT_NE(std::string(e.what()).find("exceeds 3600 x 21600"), std::string::npos) << e.what();
        }
    }
    Convert("^XA^CFA,9,5^BY2^XZ"); // leave the printer memory as the other tests expect it
    // Just inside the limit, with the offsets, is drawn.
    DriverSettings inside = At(300);
    inside.OffsetX = 3600 - 104;
    const ZplJobResult r = Convert("^XA^FO0,0^GB100,100,100^FS^XZ", inside);
    EXPECT_EQ(r.width, 3600u);
    EXPECT_FALSE(r.job.empty());
}

TEST(ZplConverterTest, BothPassesStartFromTheSameState) {
    // What a label ends with - a default font, a field origin, half density,
    // reverse drawing - must not reach back to its first fields: each label
    // draws as the one without its tail does.
    const char* first = "^XA^FO10,10^FDa much longer first line^FS^FO10,100^FDsmall^FS";
    const struct {
        std::string zpl, same;
    } cases[] = {
        {std::string(first) + "^CF0,60^FO10,200^FDtail^XZ", std::string(first) + "^FO10,200^FDtail^XZ"},
        {"^XA^FDorigin^FS^FO300,300^XZ", "^XA^FDorigin^FS^XZ"},
        {"^XA^FO10,10^GB100,60,60^FS^JMB^XZ", "^XA^FO10,10^GB100,60,60^FS^XZ"},
        {"^XA^FO10,10^GB100,60,60^FS^FR^XZ", "^XA^FO10,10^GB100,60,60^FS^XZ"},
        {"^XA^FO10,10^FDtext^FS^FB400,1,0,R^XZ", "^XA^FO10,10^FDtext^FS^XZ"},
        {"^XA^FO10,10^FDtext^FS^BCN,40^XZ", "^XA^FO10,10^FDtext^FS^XZ"},
        {"^XA^FO10,10^FDtext^A0N,80^XZ", "^XA^FO10,10^FDtext^XZ"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> pixels[2];
        ZplJobResult results[2];
        for (int i = 0; i < 2; ++i) {
            const std::string& zpl = i == 0 ? c.zpl : c.same;
            results[i] = CZplGen::ProcessData(reinterpret_cast<const uint8_t*>(zpl.data()),
                                              static_cast<uint32_t>(zpl.size()), At(300),
                                              raster::CreateRasterSurface, nullptr, &pixels[i]);
            Convert("^XA^CFA,9,5^XZ"); // the CF of a label reaches the next one
        }
        EXPECT_EQ(results[0].width, results[1].width) << c.zpl;
        EXPECT_EQ(results[0].height, results[1].height) << c.zpl;
        EXPECT_TRUE(pixels[0] == pixels[1]) << c.zpl;
    }
    // The default font set first is used by both passes: the long line is
    // measured and drawn in it, and the image holds all of it.
    const ZplJobResult big = Convert("^XA^CF0,60^FS^FO10,10^FDa much longer first line^FS^XZ");
    Convert("^XA^CFA,9,5^XZ");
    const Raster raster = RasterOf(big.job);
    EXPECT_GT(big.width, 400u); // nine-dot text would be about 130 wide
    EXPECT_GT(DotsIn(raster, big.width * 3 / 4, 0, big.width, raster.lines), 200u); // ink to the right end
}

TEST(ZplConverterTest, BarcodeTypesThatAreNotDrawnLeaveNoText) {
    // A long payload in a type without a symbol once became a text line wider
    // than any surface; now the field draws nothing and is named.
    const std::string payload(600, 'A');
    const ZplJobResult with = Convert("^XA^FO10,10^B0N,7,N,0,N,1,0^FD" + payload +
                                      "^FS^FO10,10^BQN,2,10^FDQA,hello^FS^FO20,20^GB50,50,50^FS^XZ");
    const ZplJobResult without = Convert("^XA^FO20,20^GB50,50,50^FS^XZ");
    EXPECT_EQ(with.width, without.width);
    EXPECT_EQ(with.height, without.height);
    EXPECT_EQ(with.job, without.job);
    ASSERT_EQ(with.skippedFields.size(), 2u);
    EXPECT_EQ(with.skippedFields[1], "barcode field of type Q at 10,10 is not drawn (8 bytes of data)");
}

TEST(ZplConverterTest, FieldDataAfterANulByteIsDrawn) {
    std::string zpl = "^XA^FO10,10^A0N,40^FDab";
    zpl += '\0';
    zpl += "cdefghijk^FS^XZ";
    const ZplJobResult nul = Convert(zpl);
    const ZplJobResult ab = Convert("^XA^FO10,10^A0N,40^FDab^FS^XZ");
    ASSERT_FALSE(nul.job.empty());
    EXPECT_GT(nul.width, ab.width + 100);
    const Raster raster = RasterOf(nul.job);
    EXPECT_GT(DotsIn(raster, ab.width + 20, 0, raster.width, raster.lines), 100u);
}
