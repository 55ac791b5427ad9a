/*
 * Implements the status, version, netcfg and firmware commands, each turning its words into Args
 * and a PrinterEndpoint with ParseTarget before talking to the printer. Status and version go
 * through AskPrinter, which holds the printer lock, opens one connection and prints what the
 * lambda builds. Netcfg set reads the configuration, changes a copy, asks before a write that
 * moves a TCP printer, writes, follows the printer to a new host and reads back to compare.
 * Firmware reads the image and starts the updater, whose thread reports through
 * FirmwareProgressSink while this thread waits, watches for Ctrl+C and finally reads the updater's
 * result. Usage mistakes leave as UsageError; conversation failures caught as common::Exception
 * become exit code 1.
 */
#include "cli/printer_commands.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "cli/args.h"
#include "common/exception.h"
#include "common/read_file.h"
#include "common/text.h"
#include "comms/firmware_update.h"
#include "comms/printer_protocol.h"
#include "comms/printer_status.h"
#include "comms/printer_sync.h"
#include "devices/network_printers.h"

namespace orva::cli {

namespace {
// Printed by RunVersion on standard output when its words ask for help.
constexpr const char* kVersionHelp =
    R"(Usage: tm7xx version (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]

Asks the printer for its firmware version and prints it as the Printers page
shows it ("A.B (C/D) TEXT"), with the mode: FWAP while the application runs,
FWBL while the bootloader runs.
Exit code: 0 answered, 1 no complete answer or a reply that is no version
reply (another device answered), 2 usage error.
)";

// RunNetcfg prints this on out for help (exit 0) and on err when netcfg gets no words at all (exit
// 2).
constexpr const char* kNetcfgHelp =
    R"(Usage: tm7xx netcfg show [--json] (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]
       tm7xx netcfg set [--lan on|off] [--wired|--wireless]
                        [--ipv4 off|dhcp|manual] [--ip A.B.C.D] [--mask A.B.C.D] [--gateway A.B.C.D]
                        [--ipv6 off|dhcp|manual] [--ip6 ADDR] [--ip6-mask ADDR] [--ip6-gateway ADDR]
                        [--yes] (--usb PATH | --tcp HOST[:PORT] | --printer NAME)
                        [--model N] [--name NAME]

show reads the printer's network configuration; set reads it, changes only what
is given, writes it back and reads it again: a printer that did not take it is
a failure, with the lines that differ. Both take the printer lock for each request; the
printer refuses it unless its status is 0, 2 or 3.
At least one of IPv4 and IPv6 stays on.
A write that takes a printer reached over TCP away from its address (a new
address, DHCP, IPv4 or IPv6 off, LAN off, the other interface) is asked about
first; --yes answers yes (needed when standard input is not a terminal). When
the printer gets a new address, set waits for it to answer there and reads the
configuration back from there; a printer named with --printer moves in the
network printer list too.
Exit code: 0 done, 1 the printer conversation failed, 2 usage error.
)";

// Printed by RunFirmware when its words ask for help, before any option is parsed.
constexpr const char* kFirmwareHelp =
    R"(Usage: tm7xx firmware FILE [--no-bl-check] (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]

Writes the firmware image FILE (65,536 to 16,777,216 bytes) to the printer and
shows the progress. The tape models (8 and 9) are first switched into their
bootloader; --no-bl-check skips that and sends the image at once. The update
holds the printer lock (--name, default: the address) for its whole
conversation, so no send can write into the image.
Ctrl+C stops the update at its next step and says what state the printer is
in and how to go on (a second Ctrl+C quits at once).
Exit code: 0 updated, 1 the update failed, 2 usage error.
)";

// Flushing after each write makes progress redraws and the [y/N] prompt, which ends in no newline,
// appear at once even when out is a pipe.
void Print(std::FILE* out, const std::string& text) {
    std::fputs(text.c_str(), out);
    std::fflush(out);
}

// Always returns 1, so a catch block can end with return Failed(...).
int Failed(std::FILE* err, const std::string& what, const common::Exception& e) {
    Print(err, fmt::format("tm7xx: {} failed: {}\n", what, e.what()));
    return 1;
}

// Any mode other than the two named ones prints as "unknown" rather than failing the command.
const char* ModeName(common::FirmwareMode mode) {
    switch (mode) {
    case common::FirmwareMode::Application:
        return "FWAP";
    case common::FirmwareMode::Bootloader:
        return "FWBL";
    default:
        return "unknown";
    }
}

// Every value outside the three named ones falls to the default label.
const char* VersionsName(common::NetworkConfig::IpVersions v) {
    switch (v) {
    case common::NetworkConfig::IpVersions::V4Only:
        return "IPv4 only";
    case common::NetworkConfig::IpVersions::V6Only:
        return "IPv6 only";
    case common::NetworkConfig::IpVersions::Both:
        return "IPv4 and IPv6";
    default:
        return "unknown (3)";
    }
}

// Off wins over DHCP: on=false with dhcp=true still gives "off", so a stored DHCP flag of a
// disabled version is not shown.
std::string Method(bool on, bool dhcp) {
    return !on ? "off" : dhcp ? "dhcp" : "manual";
}

// Twelve "label: value" lines in a fixed order, each ending in a newline; Differences pairs lines
// of two configurations by this order. Flags print as two hex digits, e.g. 5 as 0x05.
std::string ShowText(const common::NetworkConfig& c) {
    using common::Ipv4Text;
    using common::Ipv6Text;
    return fmt::format("flags:        0x{:02X}\n"
                       "lan:          {}\n"
                       "link:         {}\n"
                       "ip versions:  {}\n"
                       "ipv4:         {}\n"
                       "ipv4 address: {}\n"
                       "ipv4 mask:    {}\n"
                       "ipv4 gateway: {}\n"
                       "ipv6:         {}\n"
                       "ipv6 address: {}\n"
                       "ipv6 mask:    {}\n"
                       "ipv6 gateway: {}\n",
                       c.Flags(), c.lanEnabled ? "on" : "off", c.wired ? "wired" : "wireless",
                       VersionsName(c.ipVersions), Method(c.ipv4On(), c.ipv4Dhcp),
                       Ipv4Text(c.ipv4Address), Ipv4Text(c.ipv4Mask), Ipv4Text(c.ipv4Gateway),
                       Method(c.ipv6On(), c.ipv6Dhcp), Ipv6Text(c.ipv6Address),
                       Ipv6Text(c.ipv6Mask), Ipv6Text(c.ipv6Gateway));
}

// The lines of `stored` that differ from what was written, each with the
// value written.
std::string Differences(const common::NetworkConfig& written, const common::NetworkConfig& stored) {
    // Splits at each newline; text after the last newline would be dropped, but every ShowText
    // line ends in one.
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    };
    const std::vector<std::string> want = lines(ShowText(written));
    const std::vector<std::string> have = lines(ShowText(stored));
    std::string out;
    // Both texts come from ShowText, so they have the same twelve lines and index i is the same
    // field in each.
    for (size_t i = 0; i < want.size() && i < have.size(); ++i) {
        if (want[i] == have[i])
            continue;
        // The first colon ends the label, since no label holds one, so an IPv6 value such as
        // "fe80::1" stays whole; the value is what follows the colon and its padding spaces.
        const size_t colon = want[i].find(':');
        const std::string wanted = colon == std::string::npos
                                       ? want[i]
                                       : want[i].substr(want[i].find_first_not_of(' ', colon + 1));
        out += fmt::format("  {}   (written: {})\n", have[i], wanted);
    }
    // When stored != config yet all twelve printed lines agree, the difference lies outside what
    // ShowText prints, so a fixed note replaces the empty list.
    return out.empty() ? "  (the same lines, but the configuration blocks differ)\n" : out;
}

// The same fields as ShowText minus the ip versions line; lan and wired go out as JSON true/false,
// flags as a decimal number, and doubled braces are literal braces for fmt.
std::string ShowJson(const common::NetworkConfig& c) {
    using common::Ipv4Text;
    using common::Ipv6Text;
    return fmt::format(
        R"({{"flags": {}, "lan": {}, "wired": {}, )"
        R"("ipv4": {{"mode": "{}", "address": "{}", "mask": "{}", "gateway": "{}"}}, )"
        R"("ipv6": {{"mode": "{}", "address": "{}", "mask": "{}", "gateway": "{}"}}}})"
        "\n",
        c.Flags(), c.lanEnabled, c.wired, Method(c.ipv4On(), c.ipv4Dhcp), Ipv4Text(c.ipv4Address),
        Ipv4Text(c.ipv4Mask), Ipv4Text(c.ipv4Gateway), Method(c.ipv6On(), c.ipv6Dhcp),
        Ipv6Text(c.ipv6Address), Ipv6Text(c.ipv6Mask), Ipv6Text(c.ipv6Gateway));
}

// Without the option the current value is kept; a given but unparsable value is a UsageError, not
// a zero address.
uint32_t Ipv4Option(const Args& args, const std::string& name, uint32_t current) {
    const auto text = args.Value(name);
    if (!text)
        return current;
    const auto value = common::ParseIpv4(*text);
    if (!value)
        throw UsageError(name + " wants an IPv4 address A.B.C.D");
    return *value;
}

// As Ipv4Option, for a 16-byte IPv6 value.
std::array<uint8_t, 16> Ipv6Option(const Args& args, const std::string& name,
                                   const std::array<uint8_t, 16>& current) {
    const auto text = args.Value(name);
    if (!text)
        return current;
    const auto value = common::ParseIpv6(*text);
    if (!value)
        throw UsageError(name + " wants an IPv6 address");
    return *value;
}

// off, dhcp or manual: whether the version is on, and whether by DHCP.
void MethodOption(const Args& args, const std::string& name, bool& on, bool& dhcp) {
    // An absent option leaves both on and dhcp untouched; "off" clears only on, so the stored DHCP
    // flag survives.
    const auto text = args.Value(name);
    if (!text)
        return;
    if (*text == "off") {
        on = false;
    } else if (*text == "dhcp" || *text == "manual") {
        on = true;
        dhcp = *text == "dhcp";
    } else {
        throw UsageError(name + " is off, dhcp or manual");
    }
}

// Checked before the printer is asked anything, so a typing mistake costs no
// conversation.
void ApplyChanges(const Args& args, common::NetworkConfig& c) {
    if (const auto lan = args.Value("--lan")) {
        if (*lan != "on" && *lan != "off")
            throw UsageError("--lan is on or off");
        c.lanEnabled = *lan == "on";
    }
    // Both flags together are refused before either is applied, so the link choice is never half
    // made.
    if (args.Flag("--wired") && args.Flag("--wireless"))
        throw UsageError("choose one of --wired and --wireless");
    if (args.Flag("--wired"))
        c.wired = true;
    if (args.Flag("--wireless"))
        c.wired = false;
    // The working on/off state of each version starts from the configuration being changed.
    bool v4 = c.ipv4On(), v6 = c.ipv6On();
    if (c.ipVersions != common::NetworkConfig::IpVersions::V4Only &&
        c.ipVersions != common::NetworkConfig::IpVersions::V6Only &&
        c.ipVersions != common::NetworkConfig::IpVersions::Both)
        v4 = v6 = true; // an unknown setting: taken as both, if it is changed at all
    // Taken before MethodOption runs: ipVersions is rewritten only when --ipv4 or --ipv6 was
    // given, so an unknown stored setting stays as read otherwise.
    const bool changesVersions = args.Value("--ipv4") || args.Value("--ipv6");
    MethodOption(args, "--ipv4", v4, c.ipv4Dhcp);
    MethodOption(args, "--ipv6", v6, c.ipv6Dhcp);
    if (changesVersions) {
        // E.g. a printer read as IPv6 only with --ipv6 off leaves both off and is refused here,
        // after the read, even though the probe run passed.
        if (!v4 && !v6)
            throw UsageError("IPv4 and IPv6 cannot both be off");
        // E.g. v4 on, v6 off gives V4Only; both on gives Both.
        c.ipVersions = v4 && v6 ? common::NetworkConfig::IpVersions::Both
                       : v4     ? common::NetworkConfig::IpVersions::V4Only
                                : common::NetworkConfig::IpVersions::V6Only;
    }
    // Addresses are stored whether or not their version is on, so --ip with --ipv4 off still
    // changes the IPv4 address.
    c.ipv4Address = Ipv4Option(args, "--ip", c.ipv4Address);
    c.ipv4Mask = Ipv4Option(args, "--mask", c.ipv4Mask);
    c.ipv4Gateway = Ipv4Option(args, "--gateway", c.ipv4Gateway);
    c.ipv6Address = Ipv6Option(args, "--ip6", c.ipv6Address);
    c.ipv6Mask = Ipv6Option(args, "--ip6-mask", c.ipv6Mask);
    c.ipv6Gateway = Ipv6Option(args, "--ip6-gateway", c.ipv6Gateway);
}

// Takes the set by value, so kTargetOptions itself stays unchanged; a name already present is not
// added twice.
std::set<std::string> With(std::set<std::string> options, std::initializer_list<const char*> more) {
    for (const char* o : more)
        options.insert(o);
    return options;
}

// Progress from the updater thread to the waiting command.
struct FirmwareProgressSink {
    FirmwareProgressSink(std::FILE* out, bool terminal, uint64_t size)
        : out(out), terminal(terminal), size(size) {}
    std::FILE* out;
    bool terminal;
    uint64_t size;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int lastPercent = -1;

    // Entry point for the updater, with context being the sink given to StartUpdate; it returns
    // true whatever the value.
    static bool Callback(uint64_t value, void* context) {
        static_cast<FirmwareProgressSink*>(context)->Show(value);
        return true;
    }

    void Show(uint64_t value) {
        std::lock_guard<std::mutex> lock(mutex);
        // A value beyond the image size is taken as the end: the terminal bar gets its closing
        // newline, done is set and the waiter is woken.
        if (value > size) {
            if (terminal)
                Print(out, "\n");
            done = true;
            ended.notify_all();
            return;
        }
        // Integer division rounds down: 32,768 of 65,536 bytes gives 50.
        const int percent = static_cast<int>(value * 100 / size);
        if (terminal) {
            // At 50% filled is 20, so 20 '#' and 20 '.'; the leading \r redraws the bar on the
            // same line.
            const int filled = percent * 40 / 100;
            Print(out, fmt::format("\r[{}{}] {:3}% {}/{} bytes", std::string(filled, '#'),
                                   std::string(40 - filled, '.'), percent, value, size));
        } else if (percent != lastPercent || value <= 128) {
            // One line per percent keeps a 16 MiB image's log readable.
            Print(out, fmt::format("progress {} of {} bytes ({}%)\n", value, size, percent));
        }
        // Also tells the waiting loop that a progress report has arrived: from -1 to 0 or more.
        lastPercent = percent;
    }
};
} // namespace

namespace {
// Printed by RunStatus when its words ask for help.
constexpr const char* kStatusHelp = R"(Usage: tm7xx status (--usb PATH | --tcp HOST[:PORT]) [--model N] [--name NAME]

Sends the status request and prints the fields of the printer's status block.
Models 4 and 6 answer with the 70-byte reply; all others with 32 bytes.
)";


// A command that asks the printer one thing: its help, the address options and
// nothing else, one conversation, and the answer printed.
int AskPrinter(const std::vector<std::string>& words, std::FILE* out, std::FILE* err,
               const std::string& name, const char* help,
               const std::function<std::string(common::IPrinterComms&)>& ask) {
    // Help is answered before parsing, so it needs no address.
    if (WantsHelp(words)) {
        Print(out, help);
        return 0;
    }
    // Only the address options are accepted, and no flags.
    Args args(words, kTargetOptions, {});
    if (!args.Positionals().empty())
        throw UsageError(name + " takes no FILE");
    // Outside the try, so whatever ParseTarget throws reaches the caller instead of becoming exit
    // code 1.
    const PrinterEndpoint endpoint = ParseTarget(args);
    try {
        // The question is written to the printer: it waits for any other
        // conversation with it, as a send does.
        PrinterSync lock(endpoint.lockKey, kLockTimeoutMs);
        // Opened only once the lock is held, so no other sender is connected meanwhile.
        auto comms = OpenPrinterComms(endpoint);
        const std::string answer = ask(*comms);
        // Closed before printing; the lock is released only when the try block ends.
        comms->Close();
        Print(out, answer);
        return 0;
    } catch (const common::Exception& e) {
        return Failed(err, name, e);
    }
}
} // namespace

int RunStatus(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // The error field prints as eight hex digits; layout names which of the two reply forms came
    // back.
    return AskPrinter(words, out, err, "status", kStatusHelp, [](common::IPrinterComms& comms) {
        const common::StatusBlock block = common::QueryStatus(comms);
        return fmt::format("layout:      {}\n"
                           "status:      {}\n"
                           "print head:  {}\n"
                           "bay:         {}\n"
                           "sku:         {}\n"
                           "error:       0x{:08X}\n",
                           block.IsTagged() ? "tagged" : "plain", block.status(), block.printHead(),
                           block.bay(), block.sku(), block.error());
    });
}

int RunVersion(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    return AskPrinter(words, out, err, "version", kVersionHelp, [](common::IPrinterComms& comms) {
        // Display gives wide text, turned to UTF-8 for the terminal.
        const common::FirmwareVersion v = common::QueryCheckedFirmwareVersion(comms);
        return fmt::format("version: {}\nmode:    {}\n", common::ToUtf8(v.Display()),
                           ModeName(v.mode));
    });
}

namespace {
// Asks on the terminal whether a write that takes the printer away from its
// address goes ahead; without a terminal the answer is no.
bool Confirmed(const NetcfgWriteEffect& effect, std::FILE* out, std::FILE* err) {
    const std::string question = common::ToUtf8(effect.confirmation);
    // Tests standard input, where the answer would come from, not out; without a terminal the
    // question and reason go to err and the answer is no.
    if (!IsTerminal(stdin)) {
        Print(err, fmt::format("tm7xx: netcfg set: {} ({})\nNothing was written: there is no "
                               "terminal to answer; add --yes to write it.\n",
                               question, common::ToUtf8(effect.reason)));
        return false;
    }
    Print(out, fmt::format("{} ({}) [y/N] ", question, common::ToUtf8(effect.reason)));
    // Only the first character counts: an empty line, end of input or anything but y/Y is no.
    char answer[16] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr ||
        (answer[0] != 'y' && answer[0] != 'Y')) {
        Print(err, "tm7xx: netcfg set: nothing was written\n");
        return false;
    }
    return true;
}

// After a write that moved the printer: waits for it at its new address, moves
// its list entry when it was named from the list, and returns the endpoint
// there.
PrinterEndpoint FollowWrittenPrinter(const PrinterEndpoint& endpoint, const std::wstring& newHost,
                                     bool listed, std::FILE* out) {
    // The endpoint's lock key serves as the printer name for FollowNetworkPrinter.
    NetworkPrinter printer;
    printer.name = endpoint.lockKey;
    printer.host = endpoint.address;
    printer.port = endpoint.tcpPort;
    printer.model = endpoint.model;
    Print(out, fmt::format("waiting for the printer at {}...\n", common::ToUtf8(newHost)));
    // Waits for the printer at newHost; an exception leaves here and RunNetcfg reports that the
    // configuration was written anyway.
    const NetworkPrinter moved = FollowNetworkPrinter(printer, newHost);
    if (listed) {
        // Looked up by the lock key; when no entry matches, nothing is saved and no message is
        // printed.
        if (auto entry = FindNetworkPrinter(endpoint.lockKey)) {
            entry->host = moved.host;
            SaveNetworkPrinter(*entry);
            Print(out, fmt::format("the printer answers at {}; '{}' in the network printer list "
                                   "now points there\n",
                                   common::ToUtf8(moved.host), common::ToUtf8(entry->name)));
        }
    } else {
        Print(out, fmt::format("the printer answers at {}\n", common::ToUtf8(moved.host)));
    }
    // A copy keeps the port, model and lock key; only the address changes.
    PrinterEndpoint there = endpoint;
    there.address = moved.host;
    return there;
}
} // namespace

int RunNetcfg(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    // Bare "netcfg" is a usage error: help on err with exit 2; asked-for help goes to out with
    // exit 0.
    if (WantsHelp(words) || words.empty()) {
        Print(words.empty() ? err : out, kNetcfgHelp);
        return words.empty() ? 2 : 0;
    }
    // The first word chooses the action; the rest are parsed as its options.
    const std::string& action = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (action == "show") {
        Args args(rest, kTargetOptions, {"--json"});
        if (!args.Positionals().empty())
            throw UsageError("netcfg show takes no other words");
        const PrinterEndpoint endpoint = ParseTarget(args);
        try {
            // A failed read prints its reason and returns 1.
            const common::NetworkConfig config = common::ReadNetworkConfig(endpoint);
            Print(out, args.Flag("--json") ? ShowJson(config) : ShowText(config));
            return 0;
        } catch (const common::Exception& e) {
            return Failed(err, "netcfg show", e);
        }
    }
    if (action == "set") {
        // Value options added to the address options; --wired, --wireless and --yes are flags.
        Args args(rest,
                  With(kTargetOptions, {"--lan", "--ipv4", "--ip", "--mask", "--gateway", "--ipv6",
                                        "--ip6", "--ip6-mask", "--ip6-gateway"}),
                  {"--wired", "--wireless", "--yes"});
        if (!args.Positionals().empty())
            throw UsageError("netcfg set takes no other words");
        PrinterEndpoint endpoint = ParseTarget(args);
        {
            // A dry run on a blank configuration with both versions on, so bad values and the
            // --wired/--wireless clash are refused before the printer is reached.
            common::NetworkConfig probe;
            probe.ipVersions = common::NetworkConfig::IpVersions::Both;
            ApplyChanges(args, probe); // usage mistakes before any conversation
        }
        common::NetworkConfig config;
        try {
            config = common::ReadNetworkConfig(endpoint);
        } catch (const common::Exception& e) {
            return Failed(err, "netcfg set (reading)", e);
        }
        // The unchanged copy lets NetcfgWriteEffectOf compare old with new.
        const common::NetworkConfig before = config;
        ApplyChanges(args, config);
        const NetcfgWriteEffect effect = NetcfgWriteEffectOf(endpoint, before, config);
        // --yes skips the question; a refusal returns 1 with nothing written.
        if (effect.leavesAddress && !args.Flag("--yes") && !Confirmed(effect, out, err))
            return 1;
        try {
            common::WriteNetworkConfig(endpoint, config);
        } catch (const common::Exception& e) {
            return Failed(err, "netcfg set (writing)", e);
        }
        // The printer gets a new host: follow it there so the read-back goes to where it now
        // answers.
        if (effect.newHost) {
            const auto listed = args.Value("--printer");
            try {
                endpoint = FollowWrittenPrinter(endpoint, *effect.newHost, listed.has_value(), out);
            } catch (const common::Exception& e) {
                Print(err, fmt::format("tm7xx: netcfg set: the configuration was written, but "
                                       "{}\n",
                                       e.what()));
                return 1;
            }
        }
        // The write has no reply: only reading the configuration back shows
        // whether the printer took it.
        common::NetworkConfig stored;
        try {
            stored = common::ReadNetworkConfig(endpoint);
        } catch (const common::Exception& e) {
            // A move the user agreed to explains the failed read, so it counts as success.
            if (effect.leavesAddress) {
                // Asked about and expected: the printer left its address.
                Print(out, fmt::format("The configuration was written; the printer no longer "
                                       "answers at {} ({}), so it could not be read back: {}\n",
                                       common::ToUtf8(endpoint.address),
                                       common::ToUtf8(effect.reason), e.what()));
                return 0;
            }
            // A hint is added only when the endpoint has a nonzero TCP port and --ip was given.
            const bool moved = endpoint.tcpPort != 0 && args.Value("--ip");
            Print(err,
                  fmt::format("tm7xx: netcfg set: the configuration was written, but reading "
                              "it back to check it failed: {}{}\n",
                              e.what(),
                              moved ? " (the printer may answer at its new address now)" : ""));
            return 1;
        }
        // The whole configuration is compared, not only the printed lines.
        if (stored != config) {
            Print(err, "tm7xx: netcfg set: the printer did not take the configuration; it "
                       "reads back as:\n" +
                           Differences(config, stored));
            return 1;
        }
        Print(out, ShowText(stored));
        return 0;
    }
    // Any action but show and set is a usage error.
    throw UsageError("unknown netcfg command '" + action + "'");
}

int RunFirmware(const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (WantsHelp(words)) {
        Print(out, kFirmwareHelp);
        return 0;
    }
    Args args(words, kTargetOptions, {"--no-bl-check"});
    // Exactly one positional word, the image file.
    if (args.Positionals().size() != 1)
        throw UsageError("firmware wants exactly one FILE");
    const PrinterEndpoint endpoint = ParseTarget(args);
    const std::string& file = args.Positionals().front();
    const std::wstring path = common::FromPathBytes(file);
    // The size is checked only when the probe worked; otherwise ReadFileBytes decides, with
    // kFirmwareMaxSize as its limit. E.g. a 1,000-byte file is refused here with exit 1.
    if (const FileProbe probe = ProbeFileSize(path);
        probe.ok &&
        (probe.size < common::kFirmwareMinSize || probe.size > common::kFirmwareMaxSize)) {
        Print(err,
              fmt::format("tm7xx: firmware failed: {} is {} bytes; a firmware image is {} to "
                          "{} bytes\n",
                          file, probe.size, common::kFirmwareMinSize, common::kFirmwareMaxSize));
        return 1;
    }
    Bytes image;
    try {
        image = ReadFileBytes(path, common::kFirmwareMaxSize);
    } catch (const common::Exception& e) {
        Print(err,
              fmt::format("tm7xx: firmware failed: {}{}\n", e.what(),
                          e.code() != 0 ? " (" + common::SystemErrorText(e.code()) + ")" : ""));
        return 1;
    }
    // out being a terminal chooses the redrawn bar over one line per percent.
    const bool terminal = IsTerminal(out);
    // Only tape models get the switching message and the bootloader advice, but StartUpdate
    // receives the inverted --no-bl-check flag for every model.
    const bool switching = common::IsTapeModel(endpoint.model) && !args.Flag("--no-bl-check");
    // Declared outside and before the updater, so the sink outlives the updater and its thread.
    FirmwareProgressSink sink(out, terminal, image.size());
    try {
        common::FirmwareUpdater updater(endpoint);
        if (switching)
            Print(out, "switching the printer into its bootloader: it restarts, which takes 5 s "
                       "or more\n");
        // Set up before the update starts so that Ctrl+C during it is only recorded here.
        InterruptCatcher interrupt;
        updater.StartUpdate(image.data(), image.size(), !args.Flag("--no-bl-check"),
                            &FirmwareProgressSink::Callback, &sink);
        const auto started = std::chrono::steady_clock::now();
        bool stopAsked = false;
        long shownSeconds = 0;
        {
            std::unique_lock<std::mutex> lock(sink.mutex);
            // Wakes every 200 ms to look for Ctrl+C and update the wait message; the predicate
            // also covers done being set before the wait began.
            while (!sink.ended.wait_for(lock, std::chrono::milliseconds(200),
                                        [&] { return sink.done; })) {
                // The stop is requested only once, whatever the number of wakes.
                if (!stopAsked && InterruptCatcher::Requested()) {
                    stopAsked = true;
                    updater.RequestStop();
                    Print(err, fmt::format("{}tm7xx: Ctrl+C: stopping the update at its next step "
                                           "(Ctrl+C again quits at once)\n",
                                           terminal ? "\n" : ""));
                }
                // Until the first byte of the image goes out (the printer's
                // restart, the lock, the connection), say that it is waited for.
                const long seconds =
                    static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::steady_clock::now() - started)
                                          .count());
                // Until the first progress report, a new line or redraw per whole second: after 3
                // s it shows "3 s".
                if (sink.lastPercent < 0 && seconds > shownSeconds) {
                    shownSeconds = seconds;
                    Print(out, terminal ? fmt::format("\rwaiting for the printer... {} s", seconds)
                                        : fmt::format("waiting for the printer ({} s)\n", seconds));
                }
            }
        }
        // The end has been reported; the thread only has its handlers to put back.
        while (!updater.WaitForEnd()) {
        }
        // The advice depends on whether any progress report arrived (lastPercent 0 or more) and on
        // whether the bootloader switch was asked for.
        if (updater.stopped()) {
            std::string state;
            if (sink.lastPercent >= 0)
                state = fmt::format("The printer holds only part of the new firmware and may not "
                                    "start normally until a whole image is written: run 'tm7xx "
                                    "firmware {}' again{} and let it finish.",
                                    file,
                                    switching ? " with --no-bl-check (the printer waits in "
                                                "its bootloader)"
                                              : "");
            else if (switching)
                state = fmt::format("No byte of the image was sent. If the printer was switched, "
                                    "it waits in its bootloader ('tm7xx version' shows FWBL): run "
                                    "'tm7xx firmware {}' again with --no-bl-check; otherwise run "
                                    "it again as before.",
                                    file);
            else
                state = "No byte of the image was sent: the printer's firmware was not changed.";
            Print(err, fmt::format("tm7xx: {}\n{}\n", common::ToUtf8(updater.errorText()), state));
            return 1;
        }
        // A nonzero code or any error text counts as failure, even when the progress reached its
        // end.
        if (updater.errorCode() != 0 || !updater.errorText().empty()) {
            Print(err, fmt::format("tm7xx: firmware update failed (code {}): {}\n",
                                   updater.errorCode(), common::ToUtf8(updater.errorText())));
            return 1;
        }
        // Reports the size of the image read from the file.
        Print(out, fmt::format("firmware update finished: {} bytes written\n", image.size()));
        return 0;
    } catch (const common::Exception& e) {
        return Failed(err, "firmware", e);
    }
}

} // namespace orva::cli
