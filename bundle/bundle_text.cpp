/*
 * Turns device lists, driver settings and raw bytes into the text of a bundle: a JSON inventory, a
 * registry export file, a hex dump, and text with the user's profile path hidden. InventoryJson
 * nests one object per device, printer and queue, and NodeJson supplies the node fields that all
 * three share. Every string value passes through JsonString for escaping. SettingsRegText builds
 * wide text, and RegFileBytes then encodes it as the bytes of a .reg file.
 */
#include "bundle/bundle_text.h"

#include <cwctype>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/file_time.h"
#include "common/model_table.h"
#include "common/text.h"
#include "devices/device_tree.h"

namespace orva::bundle {

namespace {
using common::ToUtf8;

std::string ModelName(int model) {
    const common::ModelRow* row = common::FindModel(model);
    return row ? ToUtf8(row->displayName) : "???";
}

std::string Json(std::wstring_view text) {
    return JsonString(ToUtf8(text));
}

// Returns bare `"key": value` pairs with no braces, so each caller splices them into its own
// object beside its own keys. fmt writes the bools as true and false, which JSON accepts.
std::string NodeJson(const common::DEV_INFO& d) {
    return fmt::format(R"("name": {}, "className": {}, "instanceId": {}, "parentId": {}, )"
                       R"("containerId": {}, "status": {}, "present": {}, "hasProblem": {})",
                       Json(d.name), Json(d.className), Json(d.instanceId), Json(d.parentId),
                       Json(common::GuidText(d.containerId)), d.status, d.isPresent, d.hasProblem);
}
} // namespace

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

std::string JsonString(std::wstring_view text) {
    return JsonString(ToUtf8(text));
}

std::string InventoryJson(const common::TmFullDevList& list, bool askedFirmware) {
    std::string text = "[";
    const char* comma = "";
    for (const auto& [key, e] : list) {
        std::string printers;
        const char* pcomma = "";
        for (const common::PRN_ENTRY& p : e.printers) {
            std::string queues;
            const char* qcomma = "";
            for (const common::PQ_DEV_INFO& q : p.queues) {
                // The doubled braces are literal, so each queue becomes {NodeJson}, with ", "
                // between queues.
                queues += fmt::format("{}{{{}}}", qcomma, NodeJson(q));
                qcomma = ", ";
            }
            printers += fmt::format(
                R"({}{{"displayName": {}, {}, "driverVersion": {}, "driverDate": {}, "queues": [{}]}})",
                pcomma, Json(p.DisplayName()), NodeJson(p.printer), Json(p.printer.driverVersion),
                Json(common::FormatFileTime(p.printer.driverDate)), queues);
            pcomma = ", ";
        }
        // The separator goes before each entry and is empty the first time. Each device then
        // starts on its own indented line.
        text += fmt::format(
            "{}\n  {{\"displayName\": {}, \"model\": {}, \"modelName\": {}, \"online\": {}, "
            "\"devicePath\": {}, \"interfaceFlags\": {}, {}, \"driverText\": {}, "
            "\"service\": {}, \"firmware\": {}, \"printers\": [{}]}}",
            comma, Json(e.DisplayName()), e.model, JsonString(ModelName(e.model)), e.IsOnline(),
            Json(e.devicePath), e.interfaceFlags, NodeJson(e), Json(e.driverText), Json(e.service),
            askedFirmware && !e.firmwareVersion.empty() ? Json(e.firmwareVersion) : "null",
            printers);
        comma = ",";
    }
    // An empty list gives "[]" on one line; otherwise the closing bracket gets its own line.
    text += list.empty() ? "]\n" : "\n]\n";
    return text;
}

std::wstring SettingsRegText(const common::DriverSettings& settings) {
    std::wstring text = L"Windows Registry Editor Version 5.00\r\n";
    bool first = true;
    common::DriverSettingsKey key{};
    for (const common::DriverSettingField& field : common::DriverSettingFields()) {
        // A section header is written whenever a field's key differs from the one before, so a
        // key's fields appear under one section only if DriverSettingFields lists them together.
        // `first` forces a header for the first field even when its key equals the
        // value-initialised `key`.
        if (first || field.key != key) {
            key = field.key;
            first = false;
            text += fmt::format(L"\r\n[HKEY_LOCAL_MACHINE\\{}]\r\n",
                                common::DriverSettingsKeyPath(field.key));
        }
        const std::wstring name = common::FromUtf8(field.name);
        // Set values become dword lines in eight hex digits, so 300 is written as dword:0000012c.
        // Unset ones become ";" comment lines that show their default, so importing the file
        // leaves them alone.
        if (const std::optional<uint32_t> value = field.Get(settings))
            text += fmt::format(L"\"{}\"=dword:{:08x}\r\n", name, *value);
        else
            text += fmt::format(L"; \"{}\" is not set (default {})\r\n", name, field.Default());
    }
    return text;
}

// Writes UTF-16 little-endian behind an FF FE byte order mark, low byte first: L'A' (0x0041)
// becomes 41 00.
std::vector<uint8_t> RegFileBytes(std::wstring_view text) {
    const std::u16string units = common::ToUtf16(text);
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    bytes.reserve(2 + units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

// Prints 16 bytes a line after a four-digit hex offset. Missing bytes on the last line are padded
// with three spaces each so the |ascii| column lines up, and bytes outside 0x20 to 0x7E show as
// '.'. Empty input gives an empty string.
std::string HexDump(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t line = 0; line < bytes.size(); line += 16) {
        std::string hex, ascii;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                hex += fmt::format("{:02X} ", bytes[i]);
                ascii.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i])
                                                                    : '.');
            } else {
                hex += "   ";
            }
        }
        text += fmt::format("  {:04X}  {} |{}|\n", line, hex, ascii);
    }
    return text;
}

std::string RedactProfile(std::string_view utf8, std::wstring_view profile) {
    while (!profile.empty() && (profile.back() == L'\\' || profile.back() == L'/'))
        profile.remove_suffix(1);
    if (profile.empty())
        return std::string(utf8);
    std::wstring escaped;
    for (wchar_t c : profile) {
        escaped.push_back(c);
        if (c == L'\\')
            escaped.push_back(L'\\');
    }
    // Only a whole folder name: C:\Users\bo is no part of C:\Users\bob.
    const auto endsName = [](std::wstring_view text, size_t at) {
        if (at >= text.size())
            return true;
        const wchar_t c = text[at];
        // The match also ends at the end of the text. Characters from 0x80 up count as part of a
        // name, so a non-ASCII letter after the profile blocks the match.
        return !(std::iswalnum(static_cast<wint_t>(c)) || c == L'.' || c == L'_' || c == L'-' ||
                 c == L'$' || c >= 0x80);
    };
    // Compares in wide text, one character at a time, and converts back to UTF-8 only at the end.
    const std::wstring source = common::FromUtf8(utf8);
    std::wstring text;
    text.reserve(source.size());
    const std::wstring_view view(source);
    for (size_t i = 0; i < view.size();) {
        size_t matched = 0;
        // The plain form is tried before the form with doubled backslashes, which is how the path
        // appears inside JSON strings. The length check keeps substr in range, and `matched == 0`
        // keeps the first form that fits.
        for (const std::wstring_view form : {profile, std::wstring_view(escaped)})
            if (matched == 0 && view.size() - i >= form.size() &&
                common::EqualsNoCase(view.substr(i, form.size()), form) &&
                endsName(view, i + form.size()))
                matched = form.size();
        if (matched > 0) {
            text += L"%USERPROFILE%";
            // Skipping past the match means the replaced part is never scanned again.
            i += matched;
        } else {
            text.push_back(view[i++]);
        }
    }
    return ToUtf8(text);
}

} // namespace orva::bundle
