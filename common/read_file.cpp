/*
 * Reads a whole file into memory under a size limit and throws common::Exception with a message
 * for each failure. ReadFileBytes probes the size first and rejects missing, empty and oversized
 * files. It then allocates exactly that many bytes, reads them once through ReadWhole and requires
 * the count to match.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/exception.h"
#include "common/file_path.h"
#include "common/read_file.h"
#include "common/text.h"

namespace orva {

FileProbe ProbeFileSize(const std::wstring& path) {
    std::error_code ec;
    // The error_code overload does not throw; its value is carried in the probe as the error.
    const auto size = std::filesystem::file_size(common::ToFsPath(path), ec);
    if (ec)
        return {false, 0, static_cast<uint32_t>(ec.value())};
    return {true, static_cast<uint64_t>(size), 0};
}

uint64_t ReadWhole(const std::wstring& path, Bytes& buffer) {
    // Opened for reading only; other processes may go on reading and writing it.
    std::ifstream in(common::ToFsPath(path), std::ios::binary);
    if (!in)
        return 0;
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    // gcount is the number of bytes actually read, so a file that shrank after probing returns
    // fewer bytes, and a file that grew is cut at the buffer's size.
    return static_cast<uint64_t>(in.gcount());
}

Bytes ReadFileBytes(const std::wstring& path, uint64_t limit) {
    const std::string narrow = common::ToUtf8(path);
    const FileProbe probe = ProbeFileSize(path);
    if (!probe.ok)
        throw common::Exception(probe.error, common::FormatPrintf("Cant read file: %s", narrow.c_str()));
    if (probe.size == 0)
        throw common::Exception(common::FormatPrintf("File is empty: %s", narrow.c_str()));
    if (probe.size > limit)
        throw common::Exception(common::FormatPrintf("File size too large (%llu): %s",
                                                     static_cast<unsigned long long>(probe.size),
                                                     narrow.c_str()));
    Bytes buffer(probe.size, 0);
    const uint64_t count = ReadWhole(path, buffer);
    // Catches a size change between the probe and the read: a probe of 100 bytes on a file since
    // cut to 60 reads 60 and throws here.
    if (count != probe.size)
        throw common::Exception(common::FormatPrintf(
            "Failed to read %llu bytes from %s. Expected: %llu, Actual: %llu",
            static_cast<unsigned long long>(probe.size), narrow.c_str(),
            static_cast<unsigned long long>(probe.size), static_cast<unsigned long long>(count)));
    return buffer;
}

} // namespace orva
