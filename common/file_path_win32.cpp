/*
 * On Windows a path is already wide, so wide strings pass to and from the file system unchanged;
 * narrow words go through FromPathBytes first.
 */
#include "common/file_path.h"
#include "common/text.h"

namespace orva::common {

std::filesystem::path ToFsPath(const std::wstring& path) { return std::filesystem::path(path); }
std::wstring FromFsPath(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path FsPathFromNarrow(std::string_view word) {
    return ToFsPath(FromPathBytes(word));
}

} // namespace orva::common
