/*
 * Returns the version and build-date texts from the generated version header.
 */
#include "common/version.h"

#include "tm7xx_version.h"

namespace orva::common {

const char* ProgramVersion() {
    return TM7XX_VERSION_TEXT;
}

const char* ProgramBuildDate() {
    return TM7XX_BUILD_DATE;
}

} // namespace orva::common
