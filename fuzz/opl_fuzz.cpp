// The stream walk must never accept bytes outside its input, whatever the input.
#include <cstdlib>

#include "opl/opl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t total = 0;
    for (const orva::OplCommand& c : orva::OplCommands{data, size}) {
        if (c.data < data || c.data + c.length > data + size || c.length < 2)
            std::abort();
        total += c.length;
    }
    if (total > size)
        std::abort();
    return 0;
}
