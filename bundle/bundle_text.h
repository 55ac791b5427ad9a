// The bundle's text parts: JSON strings, the inventory as `tm7xx list --json`
// prints it, the driver's options as a .reg file, hex dumps, and the profile
// folder written as %USERPROFILE%.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_records.h"
#include "settings/driver_settings.h"

namespace orva::bundle {

// The UTF-8 text as a quoted JSON string, with quotes, backslashes and control
// characters escaped.
std::string JsonString(std::string_view utf8);
std::string JsonString(std::wstring_view text);

// The inventory as one JSON array (the output of `tm7xx list --json`); the
// firmware is null unless it was asked.
std::string InventoryJson(const common::TmFullDevList& list, bool askedFirmware);

// The options the registry holds as a file `reg import` takes: the header of
// version 5 files, one section per key under HKEY_LOCAL_MACHINE, each value a
// dword; an option without a value is a comment line, so importing the file
// sets exactly what was set. CRLF line ends; see RegFileBytes for the bytes.
std::wstring SettingsRegText(const common::DriverSettings& settings);
// UTF-16LE with its byte-order mark, as the version 5 format is read.
std::vector<uint8_t> RegFileBytes(std::wstring_view text);

// 16 bytes a line: offset, hex, and the printable ASCII ('.' for the rest),
// each line indented by two blanks.
std::string HexDump(const std::vector<uint8_t>& bytes);

// The text with every occurrence of the profile folder (in any case, and as a
// JSON string spells it, with doubled backslashes) written as %USERPROFILE%.
// Nothing changes for an empty profile.
std::string RedactProfile(std::string_view utf8, std::wstring_view profile);

} // namespace orva::bundle
