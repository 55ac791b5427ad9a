// Windows bitmaps as one-label jobs: one-bit bitmaps are copied bit for bit,
// 24- and 32-bit ones are halftoned.
#pragma once

#include <cstdint>

#include "opl/opl.h"

namespace orva {

// The one-label job for a bitmap file held in memory, or an empty vector when
// the bitmap has no pixels to print. Throws common::Exception (code 0) for any
// bitmap it does not take; every region is checked against `length` first.
Bytes ReadBitmap(const uint8_t* data, uint64_t length);

} // namespace orva
