#include <cstdlib>

#include "devices/sysfs_tree.h"

namespace orva::common {

// TM7XX_SYSFS_ROOT names another sysfs root (a copy taken from a customer's
// machine, or a test's tree); the default is the live /sys.
std::unique_ptr<IDeviceTree> OpenSystemDeviceTree() {
    const char* root = std::getenv("TM7XX_SYSFS_ROOT");
    return std::make_unique<MemoryDeviceTree>(
        LoadSysfsDeviceTree(root && *root ? std::filesystem::path(root) : "/sys"));
}

} // namespace orva::common
