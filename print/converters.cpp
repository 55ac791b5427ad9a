// Send File's bitmap and script steps.
#include "print/converters.h"
#include "print/bitmap.h"
#include "script/dsl.h"

namespace orva {

Bytes ConvertBitmapForSend(const uint8_t* data, uint64_t length) {
    return ReadBitmap(data, length);
}

void ParseScriptForSend(const uint8_t* data, uint64_t length, const std::wstring& folder) {
    // Recognition only: the commands are not kept.
    common::DslFiles files;
    files.folder = folder;
    (void)common::ParseScript(data, length, true, files);
}

} // namespace orva
