// Wide paths to file-system paths: the system's own on Windows, elsewhere the
// name's bytes (UTF-8, and the bytes FromPathBytes kept as they were).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orva::common {

std::filesystem::path ToFsPath(const std::wstring& path);
std::wstring FromFsPath(const std::filesystem::path& path);
// A path given as a narrow word (the command line, a program option): UTF-8
// on Windows, the bytes themselves elsewhere.
std::filesystem::path FsPathFromNarrow(std::string_view word);

} // namespace orva::common
