#include "zpl/symbols/maxicode.h"

#include <algorithm>
#include <cmath>

namespace TmZpl::symbols {

namespace {
constexpr double kModuleInches = 0.88 / 25.4; // the nominal hexagon width
constexpr double kMmInches = 1.0 / 25.4;

int32_t Round(double v) {
    return static_cast<int32_t>(std::lround(v));
}
} // namespace

void DrawMaxiCode(const ModuleMatrix& matrix, int32_t dpi, Symbol& out) {
    const double dots = static_cast<double>(std::clamp(dpi, 100, 1200));
    const double pitch = kModuleInches * dots;
    const double rowPitch = pitch * std::sqrt(3.0) / 2.0;
    // Each module is a hexagon with its points up and down, drawn on the
    // dots, smaller than the cell it stands in so that neighbours stay apart.
    const double gap = std::max(1.5, 0.15 * pitch);
    const double across = pitch - gap;             // flat side to flat side
    const double radius = across / std::sqrt(3.0); // centre to point
    for (int32_t r = 0; r < matrix.rows; ++r) {
        const double shift = (r & 1) ? pitch / 2.0 : 0.0;
        const double cy = radius + r * rowPitch;
        for (int32_t c = 0; c < matrix.columns; ++c) {
            if (!matrix.At(r, c))
                continue;
            const double cx = c * pitch + shift + pitch / 2.0;
            const int32_t top = static_cast<int32_t>(std::floor(cy - radius));
            const int32_t bottom = static_cast<int32_t>(std::ceil(cy + radius));
            for (int32_t y = std::max(0, top); y < bottom; ++y) {
                const double dy = std::fabs(y + 0.5 - cy);
                if (dy >= radius)
                    continue;
                const double half = dy <= radius / 2 ? across / 2 : (radius - dy) * std::sqrt(3.0);
                const int32_t x0 = Round(cx - half), x1 = Round(cx + half);
                if (x1 > x0)
                    out.bars.push_back(Rect{x0, y, x1 - x0, 1});
            }
        }
    }
    const int32_t width = Round(30.5 * pitch);
    const int32_t height = Round(32 * rowPitch + 2 * radius);

    // The bullseye: three dark rings around the symbol's centre (radii in mm).
    const double cx = width / 2.0, cy = height / 2.0;
    const double scale = kMmInches * dots;
    const double rings[3][2] = {{0.97, 1.41}, {2.20, 2.64}, {3.43, 3.87}};
    const int32_t top = static_cast<int32_t>(std::floor(cy - 3.87 * scale));
    const int32_t bottom = static_cast<int32_t>(std::ceil(cy + 3.87 * scale));
    for (int32_t y = top; y <= bottom; ++y) {
        const double dy = y + 0.5 - cy;
        for (const auto& ring : rings) {
            const double inner = ring[0] * scale, outer = ring[1] * scale;
            if (std::fabs(dy) >= outer)
                continue;
            const double xo = std::sqrt(outer * outer - dy * dy);
            const double xi = std::fabs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : 0.0;
            // Pixel centres inside the ring, left and right of the centre.
            const int32_t leftStart = Round(cx - xo), leftEnd = Round(cx - xi);
            const int32_t rightStart = Round(cx + xi), rightEnd = Round(cx + xo);
            if (xi == 0.0) {
                if (rightEnd > leftStart)
                    out.bars.push_back(Rect{leftStart, y, rightEnd - leftStart, 1});
            } else {
                if (leftEnd > leftStart)
                    out.bars.push_back(Rect{leftStart, y, leftEnd - leftStart, 1});
                if (rightEnd > rightStart)
                    out.bars.push_back(Rect{rightStart, y, rightEnd - rightStart, 1});
            }
        }
    }
    out.width = width;
    out.height = height;
    out.barsBottom = height;
}

} // namespace TmZpl::symbols
