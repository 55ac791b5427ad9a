#include "bundle/support_bundle.h"

#include <filesystem>
#include <system_error>

#include "common/file_path.h"

namespace orva::bundle::detail {

// No print spooler or driver store to ask.
common::IDriverSystem* MachineDriverSystem() {
    return nullptr;
}

std::wstring ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::wstring() : common::FromFsPath(program.parent_path());
}

} // namespace orva::bundle::detail
