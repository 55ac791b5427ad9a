// The conversation trace: its reader (a trace from a customer's machine is
// outside input) and its annotator, fed the same bytes as a conversation
// whose chunks are written and read in turn.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/exception.h"
#include "comms/conversation_trace.h"

using namespace orva::common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)ParseTrace(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const Exception&) {
    }
    ConversationAnnotator annotator(size % 2 != 0 ? 4 : 1, (size & 2) != 0);
    bool write = true;
    for (size_t at = 0; at < size;) {
        const size_t n = std::min<size_t>(1 + data[at] % 97, size - at);
        const TraceChunkNote note = write ? annotator.Written(data + at, n) : annotator.Read(data + at, n);
        // The pieces lie end to end over the whole chunk: every byte is shown
        // or left out, none twice.
        uint64_t covered = 0;
        for (const TracePiece& piece : note.pieces) {
            if (piece.offset != covered)
                std::abort();
            covered += piece.length;
        }
        if (covered != n || note.text.find('\n') != std::string::npos)
            std::abort();
        at += n;
        write = !write;
    }
    return 0;
}
