// tm7xx-label-check: finds and decodes the barcodes of rendered labels, for the comparison
// with the peer renderer (tools/zpl_compare). Native only: it reads PNGs with cairo.
//
//   tm7xx-label-check job JOB.opl OUT   every raster block of a job as OUT-1.png, OUT-2.png ...
//                                       and the barcodes of each
//   tm7xx-label-check png FILE.png...   the barcodes of each PNG
//
// One line per barcode on standard output, tab-separated: page (1-based), format, symbology
// identifier, centre x, centre y, and the decoded bytes with every byte outside printable
// ASCII written as \xNN (GS1 separators come out as \x1D).
#include <cairo.h>

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/png_writer.h"
#include "opl/opl.h"

namespace {

struct Grey {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // 0 black .. 255 white
};

std::string Escape(const ZXing::ByteArray& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += char(b);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    return out;
}

bool IsLinear(ZXing::BarcodeFormat f) {
    return ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(f);
}

// Paints the symbol just found white, so that the next search finds the next one. A linear
// symbol is found on a few scan lines only: its mask grows across the bars (up and down for a
// horizontal one) until a line of paper.
void MaskFound(Grey& image, const ZXing::Result& r) {
    const auto& p = r.position();
    int x0 = image.width, y0 = image.height, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i) {
        x0 = std::min(x0, p[i].x), x1 = std::max(x1, p[i].x);
        y0 = std::min(y0, p[i].y), y1 = std::max(y1, p[i].y);
    }
    const int margin = 4;
    x0 = std::max(0, x0 - margin), y0 = std::max(0, y0 - margin);
    x1 = std::min(image.width - 1, x1 + margin), y1 = std::min(image.height - 1, y1 + margin);
    auto at = [&](int x, int y) -> uint8_t& { return image.pixels[size_t(y) * image.width + x]; };
    auto rowInked = [&](int y) {
        for (int x = x0; x <= x1; ++x)
            if (at(x, y) < 128)
                return true;
        return false;
    };
    auto columnInked = [&](int x) {
        for (int y = y0; y <= y1; ++y)
            if (at(x, y) < 128)
                return true;
        return false;
    };
    if (IsLinear(r.format())) {
        if (x1 - x0 >= y1 - y0) {
            while (y0 > 0 && rowInked(y0 - 1))
                --y0;
            while (y1 + 1 < image.height && rowInked(y1 + 1))
                ++y1;
        } else {
            while (x0 > 0 && columnInked(x0 - 1))
                --x0;
            while (x1 + 1 < image.width && columnInked(x1 + 1))
                ++x1;
        }
    }
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            at(x, y) = 255;
}

std::string Key(const ZXing::Result& r) {
    return std::string(ZXing::ToString(r.format())) + '\t' + Escape(r.bytes());
}

void Print(int page, const ZXing::Result& r, int dx, int dy) {
    const auto& p = r.position();
    const int cx = (p.topLeft().x + p.topRight().x + p.bottomRight().x + p.bottomLeft().x) / 4;
    const int cy = (p.topLeft().y + p.topRight().y + p.bottomRight().y + p.bottomLeft().y) / 4;
    std::printf("%d\t%s\t%s\t%d\t%d\t%s\n", page, ZXing::ToString(r.format()),
                r.symbologyIdentifier().c_str(), cx + dx, cy + dy, Escape(r.bytes()).c_str());
}

// A part of the image, on a white margin (a symbol at the label's edge has no quiet zone).
Grey Tile(const Grey& image, int x0, int y0, int w, int h, int margin) {
    Grey t{w + 2 * margin, h + 2 * margin, {}};
    t.pixels.assign(size_t(t.width) * t.height, 255);
    for (int y = 0; y < h; ++y)
        std::copy_n(&image.pixels[size_t(y0 + y) * image.width + x0], w,
                    &t.pixels[size_t(y + margin) * t.width + margin]);
    return t;
}

// One symbol at a time: this zxing-cpp's multi-symbol search with tryHarder asserts when it
// merges a linear symbol seen on several lines, and without tryHarder it misses symbols.
// Its 2D detectors miss symbols on a busy label that they read in a window around the
// symbol, so windows over the page follow the whole-page search.
void PrintBarcodes(int page, Grey image) {
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(true);
    std::vector<std::string> seen;
    int found = 0;
    auto report = [&](const ZXing::Result& r, int dx, int dy) {
        Print(page, r, dx, dy);
        seen.push_back(Key(r));
        ++found;
    };
    for (; found < 64;) {
        const ZXing::Result r = ZXing::ReadBarcode(
            {image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum}, hints);
        if (!r.isValid())
            break;
        report(r, 0, 0);
        MaskFound(image, r);
    }
    const int margin = 24;
    auto starts = [](int total, int size) {
        std::vector<int> v;
        for (int at = 0; at + size < total; at += size / 3)
            v.push_back(at);
        v.push_back(std::max(0, total - size));
        return v;
    };
    for (int size : {256, 400, 512, 640}) {
        const int w = std::min(size, image.width), h = std::min(size, image.height);
        for (int y0 : starts(image.height, h))
            for (int x0 : starts(image.width, w)) {
                // What the window shows that was found already is painted over, so that a
                // smaller symbol beside it gets its turn.
                Grey tile = Tile(image, x0, y0, w, h, margin);
                for (int attempt = 0; attempt < 8 && found < 64; ++attempt) {
                    const ZXing::Result r = ZXing::ReadBarcode(
                        {tile.pixels.data(), tile.width, tile.height, ZXing::ImageFormat::Lum},
                        hints);
                    if (!r.isValid())
                        break;
                    if (std::find(seen.begin(), seen.end(), Key(r)) == seen.end())
                        report(r, x0 - margin, y0 - margin);
                    MaskFound(tile, r);
                }
            }
    }
}

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Raster blocks hold one bit a pixel, printed dots set, rows padded to whole bytes.
int CheckJob(const char* jobPath, const std::string& outPrefix) {
    std::ifstream in(jobPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", jobPath);
        return 1;
    }
    const std::vector<uint8_t> job{std::istreambuf_iterator<char>(in), {}};
    int page = 0;
    for (const orva::OplCommand& c : orva::OplCommands{job.data(), job.size()}) {
        if (c.data[1] != 'D' || c.data[2] != 1)
            continue;
        const uint32_t lines = ReadLe32(c.data + 4);
        const uint32_t pixels = ReadLe32(c.data + 8);
        if (lines == 0 || pixels == 0)
            continue;
        ++page;
        const uint32_t stride = (pixels + 7) / 8;
        const std::string png = outPrefix + "-" + std::to_string(page) + ".png";
        if (!orva::common::WriteOneBitPng(png, c.data + 12, pixels, lines, stride)) {
            std::fprintf(stderr, "cannot write %s\n", png.c_str());
            return 1;
        }
        Grey grey{int(pixels), int(lines), std::vector<uint8_t>(size_t(pixels) * lines)};
        for (uint32_t y = 0; y < lines; ++y)
            for (uint32_t x = 0; x < pixels; ++x) {
                const bool dot = c.data[12 + size_t(y) * stride + x / 8] & (0x80 >> (x % 8));
                grey.pixels[size_t(y) * pixels + x] = dot ? 0 : 255;
            }
        PrintBarcodes(page, grey);
    }
    std::fprintf(stderr, "%d page(s)\n", page);
    return page > 0 ? 0 : 1;
}

bool ReadPng(const char* path, Grey& out) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return false;
    }
    // Whatever the PNG's format, draw it onto white in RGB24 so that transparent pixels
    // count as paper.
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(rgb);
    const uint8_t* data = cairo_image_surface_get_data(rgb);
    const int stride = cairo_image_surface_get_stride(rgb);
    out.width = w;
    out.height = h;
    out.pixels.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t px =
                *reinterpret_cast<const uint32_t*>(data + size_t(y) * stride + x * 4);
            const uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
            out.pixels[size_t(y) * w + x] = uint8_t((r * 299 + g * 587 + b * 114) / 1000);
        }
    cairo_surface_destroy(rgb);
    cairo_surface_destroy(s);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "job" && argc == 4)
        return CheckJob(argv[2], argv[3]);
    if (mode == "png" && argc >= 3) {
        int status = 0;
        for (int i = 2; i < argc; ++i) {
            Grey grey;
            if (!ReadPng(argv[i], grey)) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                status = 1;
                continue;
            }
            PrintBarcodes(i - 1, grey);
        }
        return status;
    }
    std::fprintf(stderr, "usage: tm7xx-label-check job JOB.opl OUT | png FILE.png...\n");
    return 2;
}
