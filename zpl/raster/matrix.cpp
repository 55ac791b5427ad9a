/*
 * Builds rotations and composes affine transforms; in a.Then(b) the transform b acts first.
 */
#include <cmath>

#include "zpl/raster/raster_surface.h"

namespace TmZpl::raster {

Matrix Matrix::Rotation(double degrees) {
    // Exact quarter turns keep axis-aligned shapes on whole pixels.
    const double r = std::fmod(degrees, 360.0);
    double c, s;
    if (r == 0) {
        c = 1, s = 0;
    } else if (r == 90 || r == -270) {
        c = 0, s = 1;
    } else if (r == 180 || r == -180) {
        c = -1, s = 0;
    } else if (r == 270 || r == -90) {
        c = 0, s = -1;
    } else {
        const double rad = degrees * 3.14159265358979323846 / 180.0;
        c = std::cos(rad);
        s = std::sin(rad);
    }
    // Quarter turn: (1, 0) maps to (0, 1), right to down.
    return {c, s, -s, c, 0, 0};
}

Matrix Matrix::Then(const Matrix& o) const {
    // (this ∘ o)(p) = this(o(p))
    Matrix r;
    r.xx = xx * o.xx + xy * o.yx;
    r.yx = yx * o.xx + yy * o.yx;
    r.xy = xx * o.xy + xy * o.yy;
    r.yy = yx * o.xy + yy * o.yy;
    // This transform applied to o's offset: Translation(5,0).Then(Rotation(90)) maps (1,0) to
    // (5,1).
    r.x0 = xx * o.x0 + xy * o.y0 + x0;
    r.y0 = yx * o.x0 + yy * o.y0 + y0;
    return r;
}

} // namespace TmZpl::raster
