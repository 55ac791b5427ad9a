// The bitmap reader and the script engine are not part of this build yet: their
// steps recognise nothing, so such files end as "not recognised".
#include "common/exception.h"
#include "print/converters.h"

namespace orva {

Bytes ConvertBitmapForSend(const uint8_t*, uint64_t) {
    throw common::Exception("Bitmap files are not supported by this build");
}

void ParseScriptForSend(const uint8_t*, uint64_t) {
    throw common::Exception("Command scripts are not supported by this build");
}

} // namespace orva
