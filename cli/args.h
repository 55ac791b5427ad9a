// Command-line parsing for tm7xx: options with and without values, positionals,
// and the printer address options every printer command shares.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "print/send_file.h"

namespace orva::cli {

// A mistake in how the tool was called (exit code 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Args {
public:
    // valueOptions take the next word as their value; flags stand alone. A
    // word "--" ends the options: every word after it is a positional.
    Args(const std::vector<std::string>& words, const std::set<std::string>& valueOptions,
         const std::set<std::string>& flags);

    std::optional<std::string> Value(const std::string& name) const;
    bool Flag(const std::string& name) const { return flags_.count(name) != 0; }
    const std::vector<std::string>& Positionals() const { return positionals_; }

private:
    std::map<std::string, std::string> values_;
    std::set<std::string> flags_;
    std::vector<std::string> positionals_;
};

// The value options of a printer address: --usb PATH | --tcp HOST[:PORT] |
// --printer NAME (a printer of the network printer list), --model N, --name NAME.
extern const std::set<std::string> kTargetOptions;

// The model of the printer the inventory knows at this USB interface path.
std::optional<int> InventoryModel(const std::wstring& devicePath);

// --usb PATH or --tcp HOST[:PORT] (port 9100 by default), --model N (1..9;
// default: the inventory's model for the --usb path, else 1) and --name NAME (the lock key; default: the address as given, with
// any '\\' written as '/').
// --printer NAME instead: the listed printer's endpoint, its name the lock key
// (--model and --name still override).
PrinterEndpoint ParseTarget(const Args& args);

// HOST[:PORT] or [IPV6]:PORT (a bare IPv6 address has no port); port 9100 by
// default. `what` names the word in a UsageError.
std::pair<std::wstring, uint16_t> ParseHostPort(const std::string& what, const std::string& text);

// A decimal integer within [min, max], or UsageError naming the option.
long ParseNumber(const std::string& option, const std::string& text, long min, long max);

// True when the words ask for a command's help (--help or -h before any "--").
bool WantsHelp(const std::vector<std::string>& words);

// The program's arguments (common::ProgramArguments) without the program name;
// the console is set up for the UTF-8 we print first.
std::vector<std::string> CommandLineWords(int argc, char** argv);

// Windows: the console shows what we print as UTF-8. Elsewhere nothing to do.
void UseUtf8Console();

} // namespace orva::cli
