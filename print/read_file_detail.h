// File primitives shared by SendFile (which logs) and ReadFileBytes (which throws).
#pragma once

#include <cstdint>
#include <string>

#include "print/opl.h"

namespace orva {

struct FileProbe {
    bool ok;
    uint64_t size;
    uint32_t error;
};

// The file's size, following links.
FileProbe ProbeFileSize(const std::wstring& path);
// Reads up to buffer.size() bytes in one request; returns the count (0 when the
// file cannot be opened).
uint64_t ReadWhole(const std::wstring& path, Bytes& buffer);

} // namespace orva
