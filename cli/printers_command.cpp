/*
 * Dispatches "tm7xx printers" to add, remove or list, each of which reads its own words with Args
 * and then reads or changes the network printer list through the devices layer. Add checks its
 * words first, takes the model from --model or asks the printer through DetectNetworkPrinter, and
 * only then saves. List loads the list and, with --status, probes every printer before printing
 * text or JSON. Wrong words are thrown as UsageError to the caller; a list or printer failure is
 * caught here, reported on err, and becomes exit code 1.
 */
#include "cli/printers_command.h"

#include <fmt/format.h>

#include "cli/args.h"
#include "cli/json_text.h"
#include "common/exception.h"
#include "common/model_table.h"
#include "common/text.h"
#include "devices/network_printers.h"

namespace orva::cli {

namespace {
constexpr const char* kPrintersHelp =
    R"(Usage: tm7xx printers add NAME HOST[:PORT] [--model N | --detect]
       tm7xx printers remove NAME
       tm7xx printers list [--status] [--json]

The network printers of this user, which the utility's Printers page shows as
tiles: every printer command takes one of them with --printer NAME.
  add       adds a printer reached over TCP (port 9100 by default), or changes
            the one of that name (names are compared without case). Without
            --model the printer is asked for its status and version and the
            model is told from them (--detect says so explicitly).
  remove    takes the printer off the list.
  list      shows the list; --status also asks every printer, all at once, for
            its status and firmware version ("offline" with the reason when it
            does not answer within 3 s).
The list is kept in the user's configuration folder
($XDG_CONFIG_HOME/tm7xx/network-printers; on Windows in the registry under
HKCU\Software\ORVA\TM7xx\NetworkPrinters).
Exit code: 0 done, 1 the list could not be read or written, the printer did
not answer (add) or is not listed (remove), 2 usage error.
)";

// Flushed at once, so that a line shows before a later step waits on the network, and lines on out
// and err keep the order they were written in.
void Print(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

std::string Address(const NetworkPrinter& p) {
    return common::ToUtf8(AddressText(p));
}

// A model missing from the model table is shown as "?" rather than failing the command.
std::string ShortCode(int model) {
    const common::ModelRow* row = common::FindModel(model);
    return row != nullptr ? common::ToUtf8(row->shortCode) : "?";
}

// The order matters: words are checked, then the printer may be asked, then the list is written; a
// failure at any step leaves the list as it was.
int Add(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    Args args(words, {"--model"}, {"--detect"});
    if (args.Positionals().size() != 2)
        throw UsageError("printers add wants NAME and HOST[:PORT]");
    if (args.Value("--model") && args.Flag("--detect"))
        throw UsageError("choose one of --model and --detect");
    NetworkPrinter printer;
    printer.name = common::FromUtf8(args.Positionals()[0]);
    std::tie(printer.host, printer.port) = ParseHostPort("printers add", args.Positionals()[1]);
    printer.model = 1; // a valid one for the check below; detection replaces it
    if (const auto model = args.Value("--model"))
        printer.model = static_cast<int>(ParseNumber("--model", *model, 1, 9));
    // The words are checked before anything is asked or written.
    if (const std::string problem = NetworkPrinterProblem(printer); !problem.empty())
        throw UsageError("printers add: " + problem);
    // Detection runs whenever --model is absent, so --detect by itself changes nothing here: it
    // only serves to refuse being given together with --model.
    if (!args.Value("--model")) {
        try {
            const DetectedPrinter found = DetectNetworkPrinter(printer.host, printer.port);
            printer.model = found.model;
            Print(out, fmt::format("detected model {} ({}), firmware {}\n", found.model,
                                   ShortCode(found.model), common::ToUtf8(found.firmware)));
        } catch (const common::Exception& e) {
            // Returning before the save is what keeps a printer that did not answer off the list.
            Print(err, fmt::format("tm7xx: printers add: {}\n(nothing was added; give the model "
                                   "with --model N to add it without asking)\n",
                                   e.what()));
            return 1;
        }
    }
    try {
        // Looked up before the save so the message can say added or changed; after the save the
        // lookup would always find it.
        const bool existed = FindNetworkPrinter(printer.name).has_value();
        SaveNetworkPrinter(printer);
        Print(out, fmt::format("{} {}: {}, model {} ({})\n", existed ? "changed" : "added",
                               common::ToUtf8(printer.name), Address(printer), printer.model,
                               ShortCode(printer.model)));
        return 0;
    } catch (const common::Exception& e) {
        Print(err, fmt::format("tm7xx: printers add failed: {}\n", e.what()));
        return 1;
    }
}

int Remove(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    Args args(words, {}, {});
    if (args.Positionals().size() != 1)
        throw UsageError("printers remove wants one NAME");
    const std::string& name = args.Positionals().front();
    try {
        // False means the name is not listed; an exception means the list could not be read or
        // written. Both end with exit code 1.
        if (!RemoveNetworkPrinter(common::FromUtf8(name))) {
            Print(err,
                  fmt::format("tm7xx: printers remove: no printer named '{}' in the list\n", name));
            return 1;
        }
    } catch (const common::Exception& e) {
        Print(err, fmt::format("tm7xx: printers remove failed: {}\n", e.what()));
        return 1;
    }
    Print(out, fmt::format("removed {}\n", name));
    return 0;
}

int List(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    Args args(words, {}, {"--json", "--status"});
    if (!args.Positionals().empty())
        throw UsageError("printers list takes no other words");
    std::vector<NetworkPrinter> printers;
    try {
        printers = LoadNetworkPrinters();
    } catch (const common::Exception& e) {
        Print(err, fmt::format("tm7xx: printers list failed: {}\n", e.what()));
        return 1;
    }
    std::vector<PrinterProbe> probes;
    // Without --status probes stays empty, and every use below takes an empty probes as "no status
    // wanted". The loops read probes[i] for each printer i, so there has to be one probe per
    // printer, in the list's order.
    if (args.Flag("--status"))
        probes = ProbeNetworkPrinters(printers);
    // Gives the status column for printer i, or nothing without probes; a printer that did not
    // answer shows "offline: " and the probe's error text.
    const auto state = [&](size_t i) -> std::string {
        if (probes.empty())
            return {};
        const PrinterProbe& p = probes[i];
        return p.online ? fmt::format("online, status {}, firmware {}", p.status,
                                      common::ToUtf8(p.firmware))
                        : "offline: " + p.error;
    };
    if (args.Flag("--json")) {
        // The JSON is built by hand: each object but the first is preceded by ", ", so two
        // printers give [{...}, {...}], and an empty list gives "[]" because the loop never runs.
        std::string text = "[";
        for (size_t i = 0; i < printers.size(); ++i) {
            const NetworkPrinter& p = printers[i];
            text += fmt::format(R"({}{{"name": {}, "host": {}, "port": {}, "model": {})",
                                i == 0 ? "" : ", ", JsonString(common::ToUtf8(p.name)),
                                JsonString(common::ToUtf8(p.host)), p.port, p.model);
            // The online, status, firmware and error members appear only with --status; fmt writes
            // the bool as true or false, which is valid JSON.
            if (!probes.empty()) {
                const PrinterProbe& s = probes[i];
                text += fmt::format(R"(, "online": {}, "status": {}, "firmware": {}, "error": {})",
                                    s.online, s.status, JsonString(common::ToUtf8(s.firmware)),
                                    JsonString(s.error));
            }
            text += "}";
        }
        Print(out, text + "]\n");
        return 0;
    }
    // Only the text form has a message for an empty list; JSON has already printed [] and
    // returned.
    if (printers.empty()) {
        Print(out, "No network printers listed ('tm7xx printers add' adds one).\n");
        return 0;
    }
    for (size_t i = 0; i < printers.size(); ++i) {
        const NetworkPrinter& p = printers[i];
        std::string line = fmt::format("{}  {}  model {} ({})", common::ToUtf8(p.name), Address(p),
                                       p.model, ShortCode(p.model));
        if (!probes.empty())
            line += "  " + state(i);
        Print(out, line + "\n");
    }
    return 0;
}
} // namespace

// With no words the help goes to err and the exit code is 2; an explicit help request sends it to
// out with 0.
int RunPrinters(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (WantsHelp(words) || words.empty()) {
        Print(words.empty() ? err : out, kPrintersHelp);
        return words.empty() ? 2 : 0;
    }
    // The sub-command's own words, without its name, are what Add, Remove and List parse.
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (words.front() == "add")
        return Add(rest, out, err);
    if (words.front() == "remove")
        return Remove(rest, out, err);
    if (words.front() == "list")
        return List(rest, out, err);
    throw UsageError("unknown printers command '" + words.front() + "'");
}

} // namespace orva::cli
