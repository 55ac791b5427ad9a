/*
 * Keeps the user's network printers as tab-separated records in the per-user store, checks each
 * one, and talks to the printers over TCP within a time budget. Save and Remove each load the
 * whole list, change it and write the whole list back. Load skips records that fail the check and
 * names that repeat. Probes take the printer's PrinterSync lock, then open a Conversation that
 * asks for status and then for the version. Detection names the model from the version text.
 * NetcfgWriteEffectOf predicts whether a configuration write takes the printer away from the
 * address it is reached at.
 */
#include "devices/network_printers.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <thread>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "common/exception.h"
#include "common/model_table.h"
#include "common/text.h"
#include "comms/printer_status.h"
#include "comms/printer_sync.h"
#include "comms/socket.h"
#include "devices/network_printer_store.h"

namespace orva {

namespace {
using Clock = std::chrono::steady_clock;

// ---- the record ----------------------------------------------------------

std::wstring Record(const NetworkPrinter& p) {
    return fmt::format(L"{}\t{}\t{}\t{}", p.name, p.host, p.port, p.model);
}

std::optional<long> Number(std::wstring_view text, long min, long max) {
    // At most six digits keeps the value at or below 999999, so a long cannot overflow. Signs,
    // blanks and an empty field are rejected; leading zeros pass ("09100" reads as 9100).
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        value = value * 10 + (c - L'0');
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<NetworkPrinter> ParseRecord(const std::wstring& record) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        // Empty fields are kept. "a\t\tb" gives three fields and a trailing tab gives an empty
        // fourth, so a damaged record fails the count of 4.
        const size_t tab = record.find(L'\t', start);
        fields.push_back(record.substr(start, tab == std::wstring::npos ? tab : tab - start));
        if (tab == std::wstring::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() != 4)
        return std::nullopt;
    NetworkPrinter p;
    p.name = fields[0];
    p.host = fields[1];
    const auto port = Number(fields[2], 1, 65535);
    // Only the range 1..9 is checked here; the NetworkPrinterProblem call below also requires a
    // row in the model table.
    const auto model = Number(fields[3], 1, 9);
    if (!port || !model)
        return std::nullopt;
    p.port = static_cast<uint16_t>(*port);
    p.model = static_cast<int>(*model);
    // A loaded record passes the same check as a saved one, so a hand-edited store cannot bring in
    // a name or host that Save would refuse.
    if (!NetworkPrinterProblem(p).empty())
        return std::nullopt;
    return p;
}

bool IsIpv4(const std::wstring& host) {
    return common::ParseIpv4(common::ToUtf8(host)).has_value();
}

// An IPv6 address with an optional "%scope" (letters, digits).
std::optional<std::array<uint8_t, 16>> Ipv6Of(const std::wstring& host) {
    // The scope after '%' must be non-empty ASCII letters or digits. "fe80::1%eth0" is parsed as
    // "fe80::1", while "fe80::1%" is rejected.
    std::wstring address = host;
    if (const size_t percent = host.find(L'%'); percent != std::wstring::npos) {
        const std::wstring scope = host.substr(percent + 1);
        if (scope.empty() || !std::all_of(scope.begin(), scope.end(),
                                          [](wchar_t c) { return c < 0x80 && std::iswalnum(c); }))
            return std::nullopt;
        address = host.substr(0, percent);
    }
    // Without a colon the text is a dotted address or a name, and it never reaches the IPv6
    // parser.
    if (address.find(L':') == std::wstring::npos)
        return std::nullopt;
    return common::ParseIpv6(common::ToUtf8(address));
}

bool IsDnsName(const std::wstring& host) {
    if (host.empty() || host.size() > kNetworkPrinterHostLimit)
        return false;
    size_t label = 0;
    bool allDigits = true;
    // The loop runs one step past the end so that the last label is closed like one ended by a
    // dot. label == 0 rejects a leading dot, "a..b" and a trailing dot. host[i - 1] is read only
    // once label > 0, so i is at least 1. Labels hold at most 63 characters and neither start nor
    // end with '-'.
    for (size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == L'.') {
            if (label == 0 || label > 63 || host[i - 1] == L'-')
                return false;
            label = 0;
            continue;
        }
        const wchar_t c = host[i];
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                        (c >= L'0' && c <= L'9') || c == L'-';
        if (!ok || (label == 0 && c == L'-'))
            return false;
        if (c < L'0' || c > L'9')
            allDigits = false;
        ++label;
    }
    // All digits and dots is an IPv4 address or no host at all.
    return !allDigits;
}

// ---- one conversation within a budget ------------------------------------

// A TCP conversation whose every step takes from one budget. No lock, no
// draining close: a printer that stops answering costs the budget and no more.
class Conversation {
  public:
    // The budget clock starts before Startup, so socket start-up and connecting both count against
    // it.
    Conversation(const std::wstring& host, uint16_t port, uint32_t budgetMs)
        : host_(host), port_(port), start_(Clock::now()), budgetMs_(budgetMs) {
        uint32_t error = 0;
        if (!net::Startup(&error))
            throw common::TmException("sockets cannot start: %s",
                                      common::SystemErrorText(error).c_str());
        // From here on the destructor pairs Startup with Cleanup.
        started_ = true;
        std::string why;
        socket_ = net::Connect(host, port, Remaining(), &why);
        if (socket_ == net::kInvalidSocket) {
            net::Cleanup(); // no destructor runs for a constructor that throws
            throw common::TmException("%s: no connection: %s", Where().c_str(),
                                      why.empty() ? "no answer in time" : why.c_str());
        }
    }
    ~Conversation() {
        if (socket_ != net::kInvalidSocket)
            net::Close(socket_);
        if (started_)
            net::Cleanup();
    }
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Every step draws on one start time. With a 3000 ms budget and a connect that takes 1200 ms,
    // the sends and receives share the remaining 1800 ms.
    uint32_t Remaining() const { return net::Remaining(start_, budgetMs_); }
    std::string Where() const {
        return common::HostPortText(common::ToUtf8(host_), port_);
    }

    // -2 is a hard failure. Any other result that is not positive waits for the socket to take
    // bytes and fails once the budget is spent or the wait ends without room.
    void Send(const uint8_t* data, size_t length) {
        size_t sent = 0;
        while (sent < length) {
            const int64_t n = net::Send(socket_, data + sent, length - sent);
            if (n == -2)
                throw common::TmException("%s: send failed: %s", Where().c_str(),
                                          common::SystemErrorText(net::LastError()).c_str());
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (Remaining() == 0 || net::WaitWritable(socket_, Remaining()) <= 0)
                throw common::TmException("%s: the printer takes no bytes", Where().c_str());
        }
    }

    // Up to `length` bytes; stops at `length`, at the budget, or once `waitMs`
    // passed without a byte (0: the whole budget). Throws when the peer closes.
    size_t Receive(uint8_t* buffer, size_t length, uint32_t waitMs = 0) {
        size_t got = 0;
        while (got < length) {
            // The wait is worked out again for each read, so waitMs limits the pause since the
            // last bytes arrived, not the whole read.
            const uint32_t wait = waitMs == 0 ? Remaining() : std::min(waitMs, Remaining());
            if (wait == 0)
                break;
            const int ready = net::WaitReadable(socket_, wait);
            if (ready == 0)
                break;
            // A failed wait is reported like a failed receive; -1 from Recv loops back and waits
            // again.
            const int64_t n = ready < 0 ? -2 : net::Recv(socket_, buffer + got, length - got);
            if (n == -1)
                continue;
            if (n == 0)
                throw common::TmException("%s: the connection was closed", Where().c_str());
            if (n < 0)
                throw common::TmException("%s: receive failed: %s", Where().c_str(),
                                          common::SystemErrorText(net::LastError()).c_str());
            got += static_cast<size_t>(n);
        }
        return got;
    }

  private:
    std::wstring host_;
    uint16_t port_;
    Clock::time_point start_;
    uint32_t budgetMs_;
    bool started_ = false;
    net::SocketHandle socket_ = net::kInvalidSocket;
};

// How long a reply may pause before it is taken as complete, when its length
// is not known yet.
constexpr uint32_t kReplyPauseMs = 150;

// The status reply: `expected` bytes when the model is known, else whatever
// comes (32 or 70 bytes) until the printer pauses.
std::vector<uint8_t> AskStatus(Conversation& c, uint32_t expected) {
    c.Send(common::kStatusRequest.data(), common::kStatusRequest.size());
    // For an unknown model the buffer holds the longer 70-byte reply. The first read takes up to
    // 32 bytes with the whole budget. Only when exactly 32 arrive does it wait up to 150 ms per
    // pause for 38 more: a 70-byte printer yields 32 + 38, a 32-byte printer yields 32 + 0.
    std::vector<uint8_t> reply(expected != 0 ? expected : 70);
    size_t got = c.Receive(reply.data(), expected != 0 ? expected : 32);
    if (expected == 0 && got == 32)
        got += c.Receive(reply.data() + got, reply.size() - got, kReplyPauseMs);
    if (got == 0)
        throw common::TmException("%s: no answer to the status request", c.Where().c_str());
    // An unknown model accepts only 32 or 70 bytes; a 50-byte answer throws.
    if ((expected != 0 && got != expected) || (expected == 0 && got != 32 && got != 70))
        throw common::TmException("%s: a status reply of %zu bytes, which no printer sends",
                                  c.Where().c_str(), got);
    reply.resize(got);
    return reply;
}

common::FirmwareVersion AskVersion(Conversation& c) {
    c.Send(common::kFirmwareVersionRequest.data(), common::kFirmwareVersionRequest.size());
    // The version reply has a fixed length. Its shape is checked before decoding, so
    // DecodeFirmwareVersion only sees full replies of the right shape.
    uint8_t reply[common::kFirmwareVersionReplyLength] = {};
    const size_t got = c.Receive(reply, sizeof reply);
    if (got != sizeof reply)
        throw common::TmException("%s: %s", c.Where().c_str(),
                                  got == 0 ? "no answer to the version request"
                                           : "a short answer to the version request");
    if (const std::string problem = common::FirmwareVersionShapeProblem(reply); !problem.empty())
        throw common::TmException("%s: the answer is no version reply: %s", c.Where().c_str(),
                                  problem.c_str());
    return common::DecodeFirmwareVersion(reply);
}

std::wstring ShortCode(int model) {
    const common::ModelRow* row = common::FindModel(model);
    return row != nullptr ? std::wstring(row->shortCode) : std::wstring(L"?");
}
} // namespace

// ---- the list ------------------------------------------------------------

std::string NetworkPrinterProblem(const NetworkPrinter& p) {
    // Returns the first problem found as text, or an empty string when the printer may be saved.
    if (p.name.empty())
        return "a network printer needs a name";
    if (p.name.size() > kNetworkPrinterNameLimit)
        return fmt::format("a printer name is at most {} characters", kNetworkPrinterNameLimit);
    // Rejects C0 controls, DEL, C1 controls and both slashes; rejecting tab here is what keeps
    // records splittable.
    for (wchar_t c : p.name)
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == L'\\' || c == L'/')
            return "a printer name takes no control characters, '\\' or '/'";
    // " Lab" and "Lab " fail, as does an all-blank name.
    if (std::all_of(p.name.begin(), p.name.end(), [](wchar_t c) { return c == L' '; }) ||
        p.name.front() == L' ' || p.name.back() == L' ')
        return "a printer name neither starts nor ends with a blank";
    if (p.host.empty())
        return "a network printer needs a host: a name or an address";
    // A host passes as IPv4, as IPv6 with an optional scope, or as a DNS name.
    if (!IsIpv4(p.host) && !Ipv6Of(p.host) && !IsDnsName(p.host))
        return fmt::format("'{}' is neither an IPv4 or IPv6 address nor a host name",
                           common::ToUtf8(p.host));
    // The port is a uint16_t, so 0 is the only value out of range.
    if (p.port == 0)
        return "the port is 1 to 65535";
    if (common::FindModel(p.model) == nullptr)
        return "the model is a number from 1 to 9";
    return {};
}

// Store order is kept. Records that fail to parse are dropped without notice, and of names equal
// without regard to case the first wins. Read errors from the store propagate.
std::vector<NetworkPrinter> LoadNetworkPrinters() {
    std::vector<NetworkPrinter> printers;
    for (const std::wstring& record : detail::ReadNetworkPrinterRecords()) {
        auto p = ParseRecord(record);
        if (!p)
            continue;
        const bool duplicate = std::any_of(printers.begin(), printers.end(), [&](const auto& q) {
            return common::EqualsNoCase(q.name, p->name);
        });
        if (!duplicate)
            printers.push_back(std::move(*p));
    }
    return printers;
}

// The printer is checked before anything is read. Since the loaded names are unique without regard
// to case, at most one entry matches and is replaced in place, keeping its position, so "lab"
// overwrites "Lab". Otherwise the printer is appended.
void SaveNetworkPrinter(const NetworkPrinter& printer) {
    if (const std::string problem = NetworkPrinterProblem(printer); !problem.empty())
        throw common::TmException(problem);
    std::vector<NetworkPrinter> printers = LoadNetworkPrinters();
    bool replaced = false;
    for (NetworkPrinter& p : printers) {
        if (common::EqualsNoCase(p.name, printer.name)) {
            p = printer;
            replaced = true;
        }
    }
    if (!replaced)
        printers.push_back(printer);
    std::vector<std::wstring> records;
    for (const NetworkPrinter& p : printers)
        records.push_back(Record(p));
    detail::WriteNetworkPrinterRecords(records);
}

// Nothing is written when no name matches; false tells the caller so.
bool RemoveNetworkPrinter(const std::wstring& name) {
    std::vector<NetworkPrinter> printers = LoadNetworkPrinters();
    const auto end = std::remove_if(printers.begin(), printers.end(), [&](const auto& p) {
        return common::EqualsNoCase(p.name, name);
    });
    if (end == printers.end())
        return false;
    printers.erase(end, printers.end());
    std::vector<std::wstring> records;
    for (const NetworkPrinter& p : printers)
        records.push_back(Record(p));
    detail::WriteNetworkPrinterRecords(records);
    return true;
}

// Reads the store again on every call and returns the first case-insensitive match.
std::optional<NetworkPrinter> FindNetworkPrinter(const std::wstring& name) {
    for (NetworkPrinter& p : LoadNetworkPrinters())
        if (common::EqualsNoCase(p.name, name))
            return std::move(p);
    return std::nullopt;
}

// The lock key is the printer's name, the same key ProbeNetworkPrinter passes to PrinterSync.
PrinterEndpoint EndpointOf(const NetworkPrinter& printer) {
    PrinterEndpoint e;
    e.model = printer.model;
    e.address = printer.host;
    e.tcpPort = printer.port;
    e.lockKey = printer.name;
    return e;
}

std::wstring AddressText(const NetworkPrinter& printer) {
    return common::HostPortText(printer.host, printer.port);
}

// ---- detection and the status question -----------------------------------

int ModelNamedIn(std::wstring_view text) {
    // Splits the text into ASCII letter-and-digit words ("v1.2-ab" gives "v1", "2", "ab"). It
    // returns the model of the first word that equals any short code without regard to case, or 0
    // when none does.
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && !(text[i] < 0x80 && std::iswalnum(text[i])))
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] < 0x80 && std::iswalnum(text[i]))
            ++i;
        // i == start only at the end of the text, so continue ends the loop.
        if (i == start)
            continue;
        const std::wstring_view word = text.substr(start, i - start);
        for (const common::ModelRow& row : common::ModelTable())
            if (common::EqualsNoCase(word, row.shortCode))
                return row.model;
    }
    return 0;
}

DetectedPrinter DetectNetworkPrinter(const std::wstring& host, uint16_t port, uint32_t budgetMs) {
    // No lock is taken, since a printer being detected has no name yet. The status length is
    // measured first; the version text must then name a model whose status length matches it, or
    // the call throws.
    Conversation c(host, port, budgetMs);
    const std::vector<uint8_t> status = AskStatus(c, 0);
    DetectedPrinter found;
    found.statusReplyLength = static_cast<uint32_t>(status.size());
    found.version = AskVersion(c);
    found.firmware = found.version.Display();
    const int named = ModelNamedIn(found.version.text);
    if (named == 0)
        throw common::TmException(
            "%s answers as a printer (status reply of %u bytes, version \"%s\"), but its "
            "version text names no model: choose the model by hand",
            c.Where().c_str(), found.statusReplyLength, common::ToUtf8(found.firmware).c_str());
    if (common::StatusReplyLength(named) != found.statusReplyLength)
        throw common::TmException(
            "%s: the version text names model %d (%s), whose status reply is %u bytes, but "
            "the printer answered with %u: choose the model by hand",
            c.Where().c_str(), named, common::ToUtf8(ShortCode(named)).c_str(),
            common::StatusReplyLength(named), found.statusReplyLength);
    found.model = named;
    return found;
}

namespace {
// Failures become probe.error. The status is read with the model's own reply length, so a printer
// of another model fails here. Status is filled in before the version is asked, so a version
// failure leaves status set but online false.
PrinterProbe Probe(const NetworkPrinter& printer, uint32_t budgetMs) {
    PrinterProbe probe;
    try {
        Conversation c(printer.host, printer.port, budgetMs);
        const std::vector<uint8_t> status = AskStatus(c, common::StatusReplyLength(printer.model));
        probe.status =
            common::StatusBlock::FromReply(status.data(), static_cast<uint32_t>(status.size()))
                .status();
        const common::FirmwareVersion version = AskVersion(c);
        probe.firmware = version.Display();
        probe.mode = version.mode;
        probe.online = true;
    } catch (const std::exception& e) {
        probe.error = e.what();
    }
    return probe;
}
} // namespace

PrinterProbe ProbeNetworkPrinter(const NetworkPrinter& printer, uint32_t budgetMs) {
    // A named printer is probed only while its PrinterSync lock is held, and the lock is released
    // when this returns. If the printer is busy, the probe returns busy = true; any other library
    // exception returns as an error, and neither case touches the network. An unnamed printer is
    // probed without a lock.
    std::optional<PrinterSync> lock;
    if (!printer.name.empty()) {
        try {
            lock.emplace(printer.name, 0);
        } catch (const PrinterBusyError& e) {
            PrinterProbe probe;
            probe.busy = true;
            probe.error = e.what();
            return probe;
        } catch (const common::Exception& e) {
            PrinterProbe probe;
            probe.error = e.what();
            return probe;
        }
    }
    return Probe(printer, budgetMs);
}

std::vector<PrinterProbe> ProbeNetworkPrinters(const std::vector<NetworkPrinter>& printers,
                                               uint32_t budgetMs) {
    // Each thread writes only its own slot, and every thread is joined before returning, so the
    // captured references outlive the threads. With threads to spare, the whole call takes about
    // one budget rather than one per printer.
    std::vector<PrinterProbe> probes(printers.size());
    std::vector<std::thread> threads;
    threads.reserve(printers.size());
    for (size_t i = 0; i < printers.size(); ++i) {
        try {
            threads.emplace_back(
                [&, i] { probes[i] = ProbeNetworkPrinter(printers[i], budgetMs); });
        } catch (const std::system_error&) {
            // No thread to spare: ask this one here.
            probes[i] = ProbeNetworkPrinter(printers[i], budgetMs);
        }
    }
    for (std::thread& t : threads)
        t.join();
    return probes;
}

// ---- the network configuration write ------------------------------------

NetcfgWriteEffect NetcfgWriteEffectOf(const PrinterEndpoint& endpoint,
                                      const common::NetworkConfig& current,
                                      const common::NetworkConfig& toWrite) {
    // A USB endpoint (tcpPort 0) never leaves its address. A host that is no IP literal is a name
    // and is weighed under both IPv4 and IPv6.
    NetcfgWriteEffect effect;
    if (endpoint.tcpPort == 0)
        return effect;
    const bool v4Host = IsIpv4(endpoint.address);
    const auto v6Host = Ipv6Of(endpoint.address);
    const bool named = !v4Host && !v6Host;
    std::vector<std::wstring> reasons;
    // LAN off and an interface switch each give the only reason; the address checks are not
    // reached.
    if (!toWrite.lanEnabled) {
        reasons.push_back(L"its LAN goes off");
    } else if (toWrite.wired != current.wired) {
        reasons.push_back(toWrite.wired ? L"it changes to its wired interface"
                                        : L"it changes to its wireless interface");
    } else {
        if (v4Host || named) {
            // For an IPv4 host this is the address dialed; for a name it is the address the
            // printer currently holds.
            const uint32_t here =
                v4Host ? *common::ParseIpv4(common::ToUtf8(endpoint.address)) : current.ipv4Address;
            if (!toWrite.ipv4On()) {
                if (current.ipv4On() || v4Host)
                    reasons.push_back(L"IPv4 goes off");
            } else if (toWrite.ipv4Dhcp) {
                if (!current.ipv4Dhcp || !current.ipv4On())
                    reasons.push_back(L"IPv4 goes to DHCP");
            } else if (toWrite.ipv4Address != current.ipv4Address ||
                       (v4Host && current.ipv4Dhcp && toWrite.ipv4Address != here)) {
                const std::wstring next = common::FromUtf8(common::Ipv4Text(toWrite.ipv4Address));
                // Reached through an address that is not the printer's own (a
                // translating router): where it answers next is not known here.
                const bool own = !v4Host || current.ipv4Dhcp || current.ipv4Address == here;
                reasons.push_back(L"its IPv4 address changes to " + next);
                // For a named host the IPv4 branch runs first, so its address wins over the IPv6
                // one.
                if (own && (v4Host || !effect.newHost))
                    effect.newHost = next;
            }
        }
        if (v6Host || named) {
            if (!toWrite.ipv6On()) {
                if (current.ipv6On() || v6Host)
                    reasons.push_back(L"IPv6 goes off");
            } else if (toWrite.ipv6Dhcp) {
                if (!current.ipv6Dhcp || !current.ipv6On())
                    reasons.push_back(L"IPv6 goes to DHCP");
            } else if (toWrite.ipv6Address != current.ipv6Address ||
                       (v6Host && current.ipv6Dhcp && toWrite.ipv6Address != *v6Host)) {
                const std::wstring next = common::FromUtf8(common::Ipv6Text(toWrite.ipv6Address));
                const bool own = !v6Host || current.ipv6Dhcp || current.ipv6Address == *v6Host;
                reasons.push_back(L"its IPv6 address changes to " + next);
                if (own && (v6Host || !effect.newHost))
                    effect.newHost = next;
            }
        }
    }
    // No reasons leaves the default effect, with leavesAddress false.
    if (reasons.empty())
        return effect;
    effect.leavesAddress = true;
    // One new address only when nothing else takes the printer away.
    if (reasons.size() != 1)
        effect.newHost.reset();
    for (const std::wstring& r : reasons)
        effect.reason += (effect.reason.empty() ? L"" : L", ") + r;
    effect.confirmation =
        L"The printer will no longer be reachable at " + endpoint.address + L" \u2014 continue?";
    return effect;
}

// Returns a copy with the new host; nothing is saved. Each probe lasts at most 1 s, with up to 200
// ms between probes and the last pause cut to the time left. The error message reports the budget
// in whole seconds, so 1500 ms reads as 1 s.
NetworkPrinter FollowNetworkPrinter(const NetworkPrinter& printer, const std::wstring& newHost,
                                    uint32_t budgetMs) {
    NetworkPrinter moved = printer;
    moved.host = newHost;
    const auto start = Clock::now();
    std::string last;
    for (;;) {
        const uint32_t left = net::Remaining(start, budgetMs);
        if (left == 0)
            break;
        // Without the lock: the caller may hold it across the write and the wait.
        const PrinterProbe probe = Probe(moved, std::min<uint32_t>(left, 1000));
        if (probe.online)
            return moved;
        last = probe.error;
        const uint32_t pause = std::min<uint32_t>(net::Remaining(start, budgetMs), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    throw common::TmException("the printer did not answer at its new address %s within %u s%s%s",
                              common::ToUtf8(newHost).c_str(), budgetMs / 1000,
                              last.empty() ? "" : ": ", last.c_str());
}

} // namespace orva
