/*
 * Runs the bundle command. It parses its options, assembles the bundle sources and options,
 * chooses the output path, and hands everything to WriteSupportBundle with a console logger that
 * prints one line per step. The BundleResult then becomes the exit code: not written or a failed
 * step is 1, a clean run is 0, and usage mistakes surface as UsageError for the caller to turn
 * into 2.
 */
#include "cli/bundle_command.h"

#include <memory>
#include <set>

#include <fmt/format.h>

#include "cli/args.h"
#include "common/console_logger.h"
#include "common/text.h"

namespace orva::cli {

namespace {
// Printed to out for --help or -h before any "--"; it lists what the bundle holds and the exit
// codes.
constexpr const char* kBundleHelp =
    R"(Usage: tm7xx bundle [-o FILE.zip] [--no-printers]
                    [(--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]
                     | --printer NAME]

Writes a support bundle, one ZIP file that holds:
  summary.txt          the machine, this program's version, the spooler, each
                       printer, every problem found with what to do, the steps
                       that failed, and the list of what the bundle holds
  inventory.json       the printers, as 'tm7xx list --json --firmware' prints them
  drivers.json         the driver catalog: driver-store packages and devices,
                       spooler drivers, the driver DLL's version in both caches
  settings.reg         the driver's options, for 'reg import'
  logs/                the driver's log folder
  operational-log.txt  the rows of this run
  crash-dumps/         this program's crash dumps
  printers/NAME.txt    each reachable printer's status, version and network
                       configuration replies, decoded and in hex
  manifest.json        every file with its size and SHA-256
The user's profile folder is written as %USERPROFILE%; no environment is
copied. One line per step; a step that fails is listed in summary.txt and the
bundle is still written. The bundle is written whole or not at all.

  -o FILE.zip     where to write it (default: TM7xx_Support_<machine>_<UTC time>.zip
                  in the current folder)
  --no-printers   ask no printer anything (no firmware, no replies)
  --usb, --tcp    also ask this printer (a network printer, the simulator),
  --printer NAME  besides the online printers of the inventory and the network
                  printers of 'tm7xx printers list' (one of those that does not
                  answer is a problem of the summary, not a failed step)
Exit code: 0 written, every step done; 1 written but a step failed (the last
line says so), or nothing written; 2 usage error.
)";
} // namespace

int RunBundle(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
              const bundle::BundleSources* given) {
    if (WantsHelp(words)) {
        std::fputs(kBundleHelp, out);
        return 0;
    }
    // The address options plus -o take values; --no-printers is the only flag.
    std::set<std::string> values = kTargetOptions;
    values.insert("-o");
    const Args args(words, values, {"--no-printers"});
    if (!args.Positionals().empty())
        throw UsageError("bundle takes no arguments; give the file with -o FILE.zip");
    // Sources supplied by the caller are copied, so the extra printer appended below never changes
    // the caller's object.
    bundle::BundleSources sources = given ? *given : bundle::MachineBundleSources();
    bundle::BundleOptions options;
    options.askPrinters = !args.Flag("--no-printers");
    // An explicit printer is added to extraPrinters under its lock key, and it is refused when
    // --no-printers would keep it from being asked.
    if (args.Value("--usb") || args.Value("--tcp") || args.Value("--printer")) {
        if (!options.askPrinters)
            throw UsageError("--no-printers asks no printer: leave out --usb, --tcp and --printer");
        const PrinterEndpoint endpoint = ParseTarget(args);
        sources.extraPrinters.push_back({endpoint.lockKey, endpoint});
    } else if (args.Value("--model") || args.Value("--name")) {
        throw UsageError("--model and --name go with --usb or --tcp");
    }
    const auto target = args.Value("-o");
    std::wstring path;
    if (target) {
        if (target->empty())
            throw UsageError("-o needs a file name");
        path = common::FromPathBytes(*target);
    } else {
        // The machine name comes from the machine callback when one is set; without it an empty
        // name goes to ProposedBundleName.
        const std::wstring machine = sources.machine ? sources.machine().machineName : L"";
        path = bundle::ProposedBundleName(machine, options.now);
    }

    auto logger = std::make_shared<common::ConsoleLogger>(out, err);
    const bundle::BundleResult result = bundle::WriteSupportBundle(path, sources, options, logger);
    // Nothing was written: the reason is printed and the exit code is 1.
    if (!result.written) {
        std::fputs(
            fmt::format("tm7xx: the support bundle was not written: {}\n", result.error).c_str(),
            err);
        return 1;
    }
    // The bundle exists but some steps failed; the count is pluralised, as in "1 step" or "3
    // steps".
    if (!result.failures.empty()) {
        std::fputs(fmt::format("tm7xx: the support bundle {} was written, but {} step{} failed "
                               "(listed in its summary.txt)\n",
                               common::ToPathBytes(path), result.failures.size(),
                               result.failures.size() == 1 ? "" : "s")
                       .c_str(),
                   err);
        return 1;
    }
    return 0;
}

} // namespace orva::cli
