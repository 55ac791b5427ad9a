#include "cli/json_text.h"

#include "bundle/bundle_text.h"

namespace orva::cli {

// One escaping for every JSON the program writes: the bundle's parts too.
std::string JsonString(std::string_view utf8) {
    return bundle::JsonString(utf8);
}

} // namespace orva::cli
