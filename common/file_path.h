// Wide paths to file-system paths: the system's own on Windows, UTF-8 elsewhere.
#pragma once

#include <filesystem>
#include <string>

namespace orva::common {

std::filesystem::path ToFsPath(const std::wstring& path);
std::wstring FromFsPath(const std::filesystem::path& path);

} // namespace orva::common
