// A minimal PNG writer for one-bit rasters (the simulator's saved jobs, label
// previews): one-bit grey, stored
// (uncompressed) deflate blocks, so it needs no library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/bytes.h"

namespace orva::common {

// Writes a raster of one bit per pixel (a set bit is a printed, black dot) as a
// PNG. Returns false when the file cannot be written. The path is opened by its
// own (wide, on Windows) name.
bool WriteOneBitPng(const std::filesystem::path& path, const uint8_t* rows, uint32_t width,
                    uint32_t height, uint32_t stride);

// The PNG file bytes for the same raster.
Bytes EncodeOneBitPng(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t stride);

} // namespace orva::common
