#include "cli/commands.h"

#include <memory>

#include <fmt/format.h>

#include "cli/args.h"
#include "common/console_logger.h"
#include "common/exception.h"
#include "common/text.h"
#include "comms/printer_status.h"
#include "print/send_file.h"

namespace orva::cli {

namespace {
constexpr const char* kMainHelp = R"(tm7xx - command-line companion of the TM7xx support utility

Usage: tm7xx COMMAND [OPTIONS]

Commands:
  send FILE     send a file to a printer, as the utility's "Send File..." does
  status        ask a printer for its status block

Every printer command takes the printer's address:
  --usb PATH            the printer's USB print interface (Linux: /dev/usb/lp0)
  --tcp HOST[:PORT]     a printer (or the simulator) on TCP, port 9100 by default
  --model N             the printer's model number 1..9 (default 1)

Run 'tm7xx COMMAND --help' for a command's own options.
)";

constexpr const char* kSendHelp = R"(Usage: tm7xx send FILE (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]

Reads FILE (at most 4 MiB), recognises what it holds and writes it to the
printer under the printer lock, logging every step.
  --name NAME   the printer's display name: the key of the lock that keeps two
                senders from writing to one printer at once (default: the address)
Exit code: 0 sent, 1 not sent (see the log), 2 usage error.
)";

constexpr const char* kStatusHelp = R"(Usage: tm7xx status (--usb PATH | --tcp HOST[:PORT]) [--model N]

Sends the status request and prints the fields of the printer's status block.
Models 4 and 6 answer with the 70-byte reply; all others with 32 bytes.
)";

bool WantsHelp(const std::vector<std::string>& words) {
    for (const std::string& w : words)
        if (w == "--help" || w == "-h")
            return true;
    return false;
}

int Send(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (WantsHelp(words)) {
        std::fputs(kSendHelp, out);
        return 0;
    }
    Args args(words, kTargetOptions, {});
    if (args.Positionals().size() != 1)
        throw UsageError("send wants exactly one FILE");
    const PrinterEndpoint endpoint = ParseTarget(args);
    auto logger = std::make_shared<common::ConsoleLogger>(out);
    const bool sent = SendFile(endpoint, common::FromUtf8(args.Positionals().front()), logger);
    return sent ? 0 : 1;
}

int Status(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (WantsHelp(words)) {
        std::fputs(kStatusHelp, out);
        return 0;
    }
    Args args(words, kTargetOptions, {});
    if (!args.Positionals().empty())
        throw UsageError("status takes no FILE");
    const PrinterEndpoint endpoint = ParseTarget(args);
    try {
        auto comms = OpenPrinterComms(endpoint);
        const common::StatusBlock block = common::QueryStatus(*comms);
        comms->Close();
        std::fputs(fmt::format("layout:      {}\n"
                               "status:      {}\n"
                               "print head:  {}\n"
                               "bay:         {}\n"
                               "sku:         {}\n"
                               "error:       0x{:08X}\n",
                               block.IsTagged() ? "tagged" : "plain", block.status(),
                               block.printHead(), block.bay(), block.sku(), block.error())
                       .c_str(),
                   out);
        return 0;
    } catch (const common::Exception& e) {
        std::fputs(fmt::format("tm7xx: status failed: {}\n", e.what()).c_str(), err);
        return 1;
    }
}
} // namespace

int RunCli(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (words.empty()) {
        std::fputs(kMainHelp, err);
        return 2;
    }
    const std::string& command = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    try {
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kMainHelp, out);
            return 0;
        }
        if (command == "send")
            return Send(rest, out, err);
        if (command == "status")
            return Status(rest, out, err);
        throw UsageError("unknown command '" + command + "'");
    } catch (const UsageError& e) {
        std::fputs(fmt::format("tm7xx: {}\nRun 'tm7xx --help' for usage.\n", e.what()).c_str(), err);
        return 2;
    }
}

} // namespace orva::cli
