#include "cli/json_text.h"

#include <fmt/format.h>

namespace orva::cli {

std::string JsonString(std::string_view utf8) {
    std::string quoted = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            quoted.push_back('\\');
            quoted.push_back(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (u < 0x20) {
            quoted += fmt::format("\\u{:04x}", u);
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "\"";
}

} // namespace orva::cli
