#include "print/converters.h"
#include "zpl/converter.h"

namespace orva {

ZplConversion ConvertZplForSend(const uint8_t* data, uint64_t length,
                                const common::DriverSettings* settings) {
    // The options are read afresh for every file, so a change on the Settings
    // page applies to the next label without a restart.
    common::DriverSettings loaded;
    if (settings == nullptr) {
        common::Load(loaded);
        settings = &loaded;
    }
    TmZpl::ZplJobResult r =
        TmZpl::CZplGen::ProcessData(data, static_cast<uint32_t>(length), *settings);
    ZplConversion out;
    out.stream = std::move(r.job);
    out.width = r.width;
    out.height = r.height;
    out.recognised = r.recognized;
    out.skippedFields = std::move(r.skippedFields);
    return out;
}

} // namespace orva
