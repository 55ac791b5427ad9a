// tm7xx list: the supported printers on this machine, one block per physical
// printer, with the facts the Printers page shows in its tip.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "devices/device_tree.h"

namespace orva::cli {

// Exit codes: 0 listed (an empty list too), 1 the device tree could not be read,
// 2 the tool was called wrongly. Without a tree, the machine's own is read.
int RunList(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
            common::IDeviceTree* tree = nullptr);

} // namespace orva::cli
