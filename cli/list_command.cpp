/*
 * Implements 'tm7xx list'. RunList parses its flags, then reads the device list from the given
 * tree or, without one, from the machine. With --firmware it asks each online entry that has a
 * device path for its version, storing the answer in the entry. The filled list is then written
 * either as JSON by bundle::InventoryJson or as text blocks by PrintText.
 */
#include "cli/list_command.h"

#include <cstdlib>

#include <fmt/format.h>

#include "bundle/bundle_text.h"
#include "cli/args.h"
#include "common/exception.h"
#include "common/file_time.h"
#include "common/model_table.h"
#include "common/text.h"
#include "devices/device_enum.h"

namespace orva::cli {

namespace {
using common::FULL_DEV_ENTRY;
using common::ToUtf8;

constexpr const char* kListHelp = R"(Usage: tm7xx list [--rescan] [--firmware] [--json]

Lists the supported printers this machine knows of, present or not: one block
per physical printer with its USB interface, its printer device nodes and their
print queues (Windows), or its /dev/usb/lp* node (Linux).
  --rescan     ask the USB hubs to look for new devices first (Windows)
  --firmware   ask every online printer for its firmware version
  --json       one JSON array instead of text
Exit code: 0 listed (no printers is a valid answer), 1 the device list could not
be read, 2 usage error.
)";

std::string ModelName(int model) {
    const common::ModelRow* row = common::FindModel(model);
    return row ? ToUtf8(row->displayName) : "???";
}

void PrintText(std::FILE* out, const common::TmFullDevList& list) {
    if (list.empty()) {
        std::fputs("No supported printers found.\n", out);
        return;
    }
    // When no firmware version is held, an online printer shows the hint to use --firmware and an
    // offline one shows "-".
    for (const auto& [key, e] : list) {
        std::string firmware = ToUtf8(e.firmwareVersion);
        if (firmware.empty())
            firmware = e.IsOnline() ? "(not asked: --firmware)" : "-";
        std::string block = fmt::format(
            "{}\n"
            "  model:        {} ({})\n"
            "  state:        {}{}\n"
            "  device path:  {}\n"
            "  container id: {}\n"
            "  instance id:  {}\n"
            "  parent:       {}\n"
            "  status:       0x{:08X}\n"
            "  driver:       {}\n"
            "  firmware:     {}\n",
            ToUtf8(e.DisplayName()), ModelName(e.model), ToUtf8(e.className),
            e.IsOnline() ? "online" : "offline", e.hasProblem ? ", has a problem" : "",
            ToUtf8(e.devicePath), ToUtf8(common::GuidText(e.containerId)), ToUtf8(e.instanceId),
            ToUtf8(e.parentId), e.status,
            // Without a printer node (Linux) the driver is the one bound to the interface.
            ToUtf8(!e.driverText.empty() ? e.driverText
                   : !e.service.empty()  ? e.service + L" (kernel driver)"
                                         : std::wstring(L"-")),
            firmware);
        // Each printer node is listed with its print queues nested one level deeper, each with
        // name, class and instance id.
        if (!e.printers.empty()) {
            block += "  printers:\n";
            for (const common::PRN_ENTRY& p : e.printers) {
                block += fmt::format("    - {} ({})  {}\n", ToUtf8(p.printer.name),
                                     ToUtf8(p.printer.className), ToUtf8(p.printer.instanceId));
                for (const common::PQ_DEV_INFO& q : p.queues)
                    block += fmt::format("        - {} ({})  {}\n", ToUtf8(q.name),
                                         ToUtf8(q.className), ToUtf8(q.instanceId));
            }
        }
        std::fputs(block.c_str(), out);
    }
}

} // namespace

int RunList(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
            common::IDeviceTree* tree) {
    // Help is recognised here as two ordinary flags, so "--help" anywhere among the words prints
    // it.
    const Args args(words, {}, {"--rescan", "--firmware", "--json", "--help", "-h"});
    if (args.Flag("--help") || args.Flag("-h")) {
        std::fputs(kListHelp, out);
        return 0;
    }
    if (!args.Positionals().empty())
        throw UsageError("list takes no arguments");

    common::TmFullDevList list;
    try {
        // The rescan flag is passed to both forms of GetAllDevices, with or without a tree.
        list = tree ? common::Printers::GetAllDevices(*tree, args.Flag("--rescan"))
                    : common::Printers::GetAllDevices(args.Flag("--rescan"));
    } catch (const common::Exception& e) {
        std::fputs(fmt::format("tm7xx list: cannot read the device list: {}\n", e.what()).c_str(),
                   err);
        return 1;
    }
    const bool askFirmware = args.Flag("--firmware");
    // Entries are changed in place, so the versions asked for here are what both outputs show.
    if (askFirmware)
        for (auto& [key, entry] : list)
            if (entry.IsOnline() && !entry.devicePath.empty())
                entry.QueryFirmwareVersion();

    if (args.Flag("--json"))
        std::fputs(bundle::InventoryJson(list, askFirmware).c_str(), out);
    else
        PrintText(out, list);
    return 0;
}

} // namespace orva::cli
