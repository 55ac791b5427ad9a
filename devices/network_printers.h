// Network printers: the per-user list of printers reached over TCP, the
// detection of a printer's model at an address, the status-and-version question
// asked of many printers at once, and the rule that guards a network
// configuration write to a printer reached over the network.
//
// The list is kept per user. Windows: the REG_MULTI_SZ value "Printers" of
// HKCU\Software\ORVA\TM7xx\NetworkPrinters, one string a printer. Elsewhere:
// $XDG_CONFIG_HOME/tm7xx/network-printers (else ~/.config/...), one line a
// printer, written whole to a temporary file and renamed over the old one.
// Both hold the same UTF-8 (file) or UTF-16 (registry) record:
//     NAME <TAB> HOST <TAB> PORT <TAB> MODEL
// The tool and the program read and write the same list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comms/printer_endpoint.h"
#include "comms/printer_protocol.h"

namespace orva {

struct NetworkPrinter {
    // The display name: unique in the list, compared without case; also the
    // printer's PrinterSync key.
    std::wstring name;
    std::wstring host; // a numeric IPv4 or IPv6 address, or a host name
    uint16_t port = 9100;
    int model = 0; // 1..9
};

// Limits of a record.
inline constexpr size_t kNetworkPrinterNameLimit = 64;
inline constexpr size_t kNetworkPrinterHostLimit = 253;

// Why a name, host or port cannot be stored (empty when it can). A name is 1..64
// printable characters without '\' or '/', not only blanks; a host is a numeric
// IPv4 address, an IPv6 address (without brackets, an optional %scope) or a DNS
// name (letters, digits, '-', '.'); a model 1..9; a port 1..65535.
std::string NetworkPrinterProblem(const NetworkPrinter& printer);

// The list, in the order printers were added. A missing list is empty; records
// that cannot be read are skipped. Throws TmException when the store cannot be
// read at all.
std::vector<NetworkPrinter> LoadNetworkPrinters();
// Adds the printer, or replaces the one of that name (without case). Throws
// TmException for a record NetworkPrinterProblem refuses, or when the store
// cannot be written.
void SaveNetworkPrinter(const NetworkPrinter& printer);
// False when no printer has that name.
bool RemoveNetworkPrinter(const std::wstring& name);
// The printer of that name (without case), if listed.
std::optional<NetworkPrinter> FindNetworkPrinter(const std::wstring& name);

// The endpoint every conversation opens: TCP at host:port, the name as lock key.
PrinterEndpoint EndpointOf(const NetworkPrinter& printer);
// "10.1.2.3:9100", "[fe80::1%eth0]:9100", "printer-7:9101": how the endpoint is shown.
std::wstring AddressText(const NetworkPrinter& printer);

// Time budget of one printer's status-and-version question.
inline constexpr uint32_t kNetworkQueryBudgetMs = 3000;

struct DetectedPrinter {
    int model = 0;
    uint32_t statusReplyLength = 0; // 32, or 70 for the dual-roll models
    std::wstring firmware;          // FirmwareVersion::Display(), as the tiles show it
    common::FirmwareVersion version;
};

// Asks the printer at host:port for its status and its firmware version, the
// whole conversation within budgetMs, and derives the model: the status reply's
// length tells the dual-roll models (70 bytes) from the others (32), and the
// version text names the model by its short code (TM750DP, TD820, ...) as one
// of its words. Throws TmException with the reason when the printer cannot be
// reached, does not answer as a printer, or its model cannot be told.
DetectedPrinter DetectNetworkPrinter(const std::wstring& host, uint16_t port,
                                     uint32_t budgetMs = kNetworkQueryBudgetMs);

// The model a version text names by its short code as a whole word (without
// case), or 0.
int ModelNamedIn(std::wstring_view versionText);

struct PrinterProbe {
    bool online = false;
    // Not asked: a conversation of this computer (a send, an update, another
    // program) holds the printer's lock now. Neither online nor offline: a
    // caller keeps what it showed and asks again later.
    bool busy = false;
    std::wstring firmware; // online: FirmwareVersion::Display()
    common::FirmwareMode mode = common::FirmwareMode::None;
    uint8_t status = 0; // online: the status block's status value
    std::string error;  // offline: why
};

// Status and version of each printer, all asked at once (one thread each), each
// within its own budget: the call returns within about one budget however many
// printers do not answer. Results are in the order of the printers. Each
// question is asked only while the printer's lock (PrinterSync, its name) is
// free, and holds it meanwhile, so it never cuts into a job on the printer's
// one connection. Call it off the UI thread.
std::vector<PrinterProbe> ProbeNetworkPrinters(const std::vector<NetworkPrinter>& printers,
                                               uint32_t budgetMs = kNetworkQueryBudgetMs);
PrinterProbe ProbeNetworkPrinter(const NetworkPrinter& printer,
                                 uint32_t budgetMs = kNetworkQueryBudgetMs);

// What a network configuration write does to a printer reached over TCP.
struct NetcfgWriteEffect {
    // The printer will (or may) no longer answer at the endpoint's address: its
    // LAN goes off, it changes between wired and wireless, the IP version of the
    // address goes off or to DHCP, or it gets another address.
    bool leavesAddress = false;
    // The address it will answer at, when the write gives it a known one
    // (manual, the same IP version as the endpoint's address; the same port).
    // None when the endpoint's address is not the printer's own (reached
    // through a translating router): where it answers next is not known here.
    std::optional<std::wstring> newHost;
    std::wstring reason; // why it leaves, in a few words
    // "The printer will no longer be reachable at 10.1.2.3 — continue?"
    std::wstring confirmation;
};

// The rule: compares the configuration about to be written with the one read
// from the printer. A USB endpoint, or a write that keeps the endpoint's
// address reachable, leaves nothing to confirm. A mask or gateway change is not
// judged (it depends on where this computer sits). For a host name, any
// address change of either IP version counts.
NetcfgWriteEffect NetcfgWriteEffectOf(const PrinterEndpoint& endpoint,
                                      const common::NetworkConfig& current,
                                      const common::NetworkConfig& toWrite);

// After a write that moved the printer: asks its status at newHost (same port)
// until it answers or budgetMs is spent, and returns the printer with its new
// host (the caller saves it: the tile follows the printer). It takes no printer
// lock: the caller may hold it across the write and the wait. Throws
// TmException naming the address when it does not answer in time.
NetworkPrinter FollowNetworkPrinter(const NetworkPrinter& printer, const std::wstring& newHost,
                                    uint32_t budgetMs = 15000);

} // namespace orva
