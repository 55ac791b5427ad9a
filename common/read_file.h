// Reading whole files within a size limit. Send File logs what goes wrong with
// the primitives; ReadFileBytes throws it.
#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"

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

// The whole file, at most `limit` bytes; throws common::Exception otherwise.
Bytes ReadFileBytes(const std::wstring& path, uint64_t limit);

} // namespace orva
