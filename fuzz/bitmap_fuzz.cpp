// Any bytes through the bitmap reader: it either refuses them with its
// exception or returns a job whose raster block carries exactly the data its
// header announces. Nothing may be read outside the input.
#include <cstdlib>
#include <vector>

#include "common/exception.h"
#include "print/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input, so a read past its end is caught.
    const std::vector<uint8_t> input(data, data + size);
    orva::Bytes job;
    try {
        job = orva::ReadBitmap(input.data(), input.size());
    } catch (const orva::common::Exception&) {
        return 0;
    }
    if (job.empty())
        return 0;
    // s, n, the raster block, E, Q: five commands that make up the whole job.
    uint64_t total = 0;
    uint32_t commands = 0;
    for (const orva::OplCommand& c : orva::OplCommands{job.data(), job.size()}) {
        total += c.length;
        ++commands;
    }
    if (total != job.size() || commands != 5)
        std::abort();
    return 0;
}
