#include "common/file_path.h"

namespace orva::common {

std::filesystem::path ToFsPath(const std::wstring& path) { return std::filesystem::path(path); }
std::wstring FromFsPath(const std::filesystem::path& path) { return path.native(); }

} // namespace orva::common
