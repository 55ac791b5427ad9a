#include "common/file_path.h"
#include "common/text.h"

namespace orva::common {

// A name is bytes here; FromPathBytes keeps those that are not UTF-8.
std::filesystem::path ToFsPath(const std::wstring& path) {
    return std::filesystem::path(ToPathBytes(path));
}
std::wstring FromFsPath(const std::filesystem::path& path) {
    return FromPathBytes(path.native());
}

std::filesystem::path FsPathFromNarrow(std::string_view word) {
    return ToFsPath(FromPathBytes(word));
}

} // namespace orva::common
