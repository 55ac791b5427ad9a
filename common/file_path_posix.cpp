#include "common/file_path.h"
#include "common/text.h"

namespace orva::common {

std::filesystem::path ToFsPath(const std::wstring& path) { return std::filesystem::path(ToUtf8(path)); }
std::wstring FromFsPath(const std::filesystem::path& path) { return FromUtf8(path.native()); }

} // namespace orva::common
