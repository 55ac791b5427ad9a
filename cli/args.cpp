/*
 * Parses command-line words into value options, flags and positionals, and turns the shared
 * printer address options into a PrinterEndpoint. Args is built once from the words and then only
 * queried. ParseTarget reads those answers and calls ParseNumber and ParseHostPort for the numeric
 * and network parts, and InventoryModel to fill in a USB printer's model. Every mistake in the
 * words becomes a UsageError, which callers turn into exit code 2.
 */
#include "cli/args.h"

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <tuple>

#include "common/command_line.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "devices/network_printers.h"

namespace orva::cli {

// The address options every printer command accepts; commands copy this set and add their own
// value options to it.
const std::set<std::string> kTargetOptions{"--usb", "--tcp", "--model", "--name", "--printer"};

Args::Args(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
           const std::set<std::string>& flags) {
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Only the first "--" ends the options; a later "--" is kept as a positional.
        if (!optionsEnded && w == "--") {
            optionsEnded = true; // every word after it is a positional, '-' or not
            continue;
        }
        // A lone "-" is not an option and falls through to the positionals.
        if (!optionsEnded && w.size() > 1 && w[0] == '-' && w != "-") {
            std::string name = w;
            std::optional<std::string> inlineValue;
            // Only long options split at '=': "--tcp=host:9100" gives name "--tcp" and value
            // "host:9100", while "-o=x" keeps the whole word as its name and fails as unknown.
            if (auto eq = w.find('='); eq != std::string::npos && w.rfind("--", 0) == 0) {
                name = w.substr(0, eq);
                inlineValue = w.substr(eq + 1);
            }
            if (valueOptions.count(name)) {
                if (!inlineValue) {
                    if (i + 1 >= words.size())
                        throw UsageError("option " + name + " needs a value");
                    // The next word is taken whatever it looks like, so "-o --usb" makes "--usb"
                    // the value of -o.
                    inlineValue = words[++i];
                }
                // A repeated value option is refused instead of letting the last one win.
                if (values_.count(name))
                    throw UsageError("option " + name + " given twice");
                values_[name] = *inlineValue;
            } else if (flags.count(name) && !inlineValue) {
                flags_.insert(name);
            } else {
                throw UsageError("unknown option " + w);
            }
        } else {
            positionals_.push_back(w);
        }
    }
}

std::optional<std::string> Args::Value(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

long ParseNumber(const std::string& option, const std::string& text, long min, long max) {
    // errno is cleared first so an old ERANGE is not mistaken for this overflow; the end pointer
    // must reach the terminator, so "12a" and "" are refused, and strtol's leading whitespace and
    // sign are accepted.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max)
        throw UsageError(option + " wants a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + text + "'");
    return v;
}

namespace {
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}
} // namespace

// The path is compared case-insensitively with each inventory entry's device path. Entries with an
// empty path are skipped, and any exception while reading the inventory leaves the result empty.
std::optional<int> InventoryModel(const std::wstring& devicePath) {
    try {
        const std::wstring wanted = Lower(devicePath);
        for (const auto& [key, entry] : common::Printers::GetAllDevices(false))
            if (!entry.devicePath.empty() && Lower(entry.devicePath) == wanted)
                return entry.model;
    } catch (const std::exception&) {
        // No inventory to ask: the model stays as given.
    }
    return std::nullopt;
}

// Examples: "host:9000" gives ("host", 9000), "[::1]:9100" gives ("::1", 9100), "fe80::1" gives
// ("fe80::1", default port), and "host:" fails because its port text is empty.
std::pair<std::wstring, uint16_t> ParseHostPort(const std::string& what, const std::string& text) {
    std::string host = text;
    std::optional<std::string> portText;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos)
            throw UsageError(what + ": missing ']' in '" + text + "'");
        const std::string rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                throw UsageError(what + ": expected ':PORT' after ']' in '" + text + "'");
            portText = rest.substr(1);
        }
        // "[]" leaves an empty host here, which is refused further down.
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.find(':');
               colon != std::string::npos && colon == host.rfind(':')) {
        portText = host.substr(colon + 1);
        host = host.substr(0, colon);
    } // more than one ':' and no brackets: a bare IPv6 address
    uint16_t port = common::TcpPrinterComms::kDefaultPort;
    if (portText)
        port = static_cast<uint16_t>(ParseNumber(what + " port", *portText, 1, 65535));
    if (host.empty())
        throw UsageError(what + " needs a host");
    return {common::FromUtf8(host), port};
}

PrinterEndpoint ParseTarget(const Args& args) {
    const auto usb = args.Value("--usb");
    const auto tcp = args.Value("--tcp");
    // --printer excludes --usb and --tcp. The endpoint comes from the list entry, and only --model
    // and --name may change it.
    if (const auto listed = args.Value("--printer")) {
        if (usb || tcp)
            throw UsageError("give the printer with one of --usb, --tcp and --printer");
        const auto printer = FindNetworkPrinter(common::FromUtf8(*listed));
        if (!printer)
            throw UsageError("no printer named '" + *listed +
                             "' in the network printer list ('tm7xx printers list' shows it)");
        PrinterEndpoint endpoint = EndpointOf(*printer);
        if (auto model = args.Value("--model"))
            endpoint.model = static_cast<int>(ParseNumber("--model", *model, 1, 9));
        if (auto name = args.Value("--name"))
            endpoint.lockKey = common::FromUtf8(*name);
        return endpoint;
    }
    // Exactly one of --usb and --tcp must be given; both or neither is a usage error.
    if (usb.has_value() == tcp.has_value())
        throw UsageError("give the printer's address with either --usb PATH or --tcp HOST[:PORT] "
                         "(or --printer NAME)");
    PrinterEndpoint endpoint;
    endpoint.model = 1;
    if (auto model = args.Value("--model"))
        endpoint.model = static_cast<int>(ParseNumber("--model", *model, 1, 9));
    std::string given;
    if (usb) {
        if (usb->empty())
            throw UsageError("--usb needs a device path");
        given = *usb;
        endpoint.address = common::FromUtf8(*usb);
        // The inventory is asked only when --model is absent; a path it does not know keeps model
        // 1.
        if (!args.Value("--model"))
            endpoint.model = InventoryModel(endpoint.address).value_or(endpoint.model);
    } else {
        given = *tcp;
        // The transport resolves the host when it connects: a name that does
        // not resolve is a failed conversation, not a mistake in the call.
        std::tie(endpoint.address, endpoint.tcpPort) = ParseHostPort("--tcp", *tcp);
    }
    const auto name = args.Value("--name");
    // Without --name the lock key is the address exactly as typed, so "\\.\USB001" becomes
    // "//./USB001" below.
    endpoint.lockKey = common::FromUtf8(name ? *name : given);
    if (!name) {
        // A kernel object name takes no '\' after its namespace, and a device
        // path is full of them: the default key spells them as '/'.
        for (wchar_t& c : endpoint.lockKey)
            if (c == L'\\')
                c = L'/';
    }
    return endpoint;
}

bool WantsHelp(const std::vector<std::string>& words) {
    // Scanning stops at "--", so help words after it are taken as names.
    for (const std::string& w : words) {
        if (w == "--")
            return false; // a file may be called --help
        if (w == "--help" || w == "-h")
            return true;
    }
    return false;
}

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    UseUtf8Console();
    std::vector<std::string> words = common::ProgramArguments(argc, argv);
    // The first word is the program name, which no command wants.
    if (!words.empty())
        words.erase(words.begin());
    return words;
}

} // namespace orva::cli
