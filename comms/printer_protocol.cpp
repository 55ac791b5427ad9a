/*
 * Carries out the printer's own configuration conversations. PrinterLock takes the printer-side
 * lock by querying status, retrying once after a pause, and sends the release request. The
 * firmware-version and network-configuration functions each write one request and read a
 * fixed-length reply. Replies are decoded from fixed offsets: the version reply has text at 0..15,
 * mode letters at 16..19 and four decimal fields at 20..31; the 61-byte network block has a flag
 * byte, three little-endian IPv4 words and three 16-byte IPv6 addresses. The endpoint overloads
 * take PrinterSync, then the transport, then the printer lock, so these unwind in reverse.
 */
#include "comms/printer_protocol.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "comms/printer_sync.h"
#include "comms/printer_endpoint.h"

namespace orva::common {

namespace {
// Version exchanges get 1000 ms for the write and for the read, against the 10000 ms of
// kProtocolBudgetMs.
constexpr uint32_t kVersionBudgetMs = 1000;

// Digits from the start of a field up to the first non-digit.
uint16_t FieldNumber(const uint8_t* field, size_t width) {
    uint32_t value = 0;
    size_t i = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        // Accumulating in 32 bits lets an overflow past 65535 be seen before truncation: "70000"
        // reads 0, while "12ab" reads 12.
        if (value > 0xFFFF)
            return 0;
    }
    // A field whose first byte is not a digit reads 0; width stops the scan, so "0421" in a 4-byte
    // field gives 421 even when the next field also starts with digits.
    return i == 0 ? 0 : static_cast<uint16_t>(value);
}

void PutIpv4(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetIpv4(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}
} // namespace

std::string LockRefusedText(const StatusBlock& block) {
    // Error is printed in upper-case hex, status, bay and print head as numbers, and the SKU as
    // its text.
    return fmt::format(
        "Failed to obtain printer lock.\nStatus={}; Error=0x{:X}; Bay={}; PH={}; SKU={};",
        block.status(), block.error(), block.bay(), block.printHead(), block.sku());
}

PrinterLock::PrinterLock(IPrinterComms& comms) : comms(comms) {
    status = QueryStatus(comms);
    // Any nonzero status, even 2 or 3 which LockGranted accepts, causes the pause and a second
    // query; only the second block decides.
    if (status.status() != 0) {
        // The printer may be finishing something; it gets one more chance.
        comms.clock().SleepMs(kPrinterLockRetryMs);
        status = QueryStatus(comms);
    }
    granted = LockGranted(status.status());
    // A refused lock leaves granted false, and because construction throws, the destructor never
    // runs and no release is sent.
    if (!granted)
        throw Exception(LockRefusedText(status));
}

void PrinterLock::Release() {
    // A second call, or a call on a lock that was never granted, sends nothing.
    if (!granted)
        return;
    // Cleared before the write, so that if the write throws the destructor does not send a second
    // release.
    granted = false;
    comms.WriteAll(kReleaseLockRequest.data(), kReleaseLockRequest.size(), kProtocolBudgetMs);
}

PrinterLock::~PrinterLock() {
    // Only reached with the lock still held when the conversation ended by an
    // exception: that one is reported, not a failed release after it.
    try {
        Release();
    } catch (const std::exception&) {
    }
}

std::wstring FirmwareVersion::Display() const {
    // For example a=1, b=203, c=12, d=7 with text "X" shows "1.203 (12/7) X".
    return fmt::format(L"{}.{} ({}/{}) {}", a, b, c, d, text);
}

FirmwareMode FirmwareModeOf(const uint8_t* reply) {
    // The four bytes are compared as a 4-character string, so zero bytes or any other letters give
    // None.
    const std::string mode(reinterpret_cast<const char*>(reply + 16), 4);
    if (mode == "FWBL")
        return FirmwareMode::Bootloader;
    if (mode == "FWAP")
        return FirmwareMode::Application;
    return FirmwareMode::None;
}

FirmwareVersion DecodeFirmwareVersion(const uint8_t* reply) {
    FirmwareVersion v;
    // Only trailing zero bytes of the 16-byte text are trimmed; zeros inside it are kept.
    size_t end = 16;
    while (end > 0 && reply[end - 1] == 0)
        --end;
    // Each byte is widened to one wchar_t of the same value, with no character-set conversion.
    for (size_t i = 0; i < end; ++i)
        v.text.push_back(static_cast<wchar_t>(reply[i]));
    // Two 4-digit fields at 20 and 24, then two 2-digit fields at 28 and 30.
    v.a = FieldNumber(reply + 20, 4);
    v.b = FieldNumber(reply + 24, 4);
    v.c = FieldNumber(reply + 28, 2);
    v.d = FieldNumber(reply + 30, 2);
    v.mode = FirmwareModeOf(reply);
    return v;
}

// Decodes without any shape check, so a garbled reply yields mode None and zero or partial numbers
// rather than an error.
FirmwareVersion QueryFirmwareVersion(IPrinterComms& comms) {
    comms.WriteAll(kFirmwareVersionRequest.data(), kFirmwareVersionRequest.size(),
                   kVersionBudgetMs);
    std::array<uint8_t, kFirmwareVersionReplyLength> reply{};
    comms.ReadExact(reply.data(), reply.size(), kVersionBudgetMs);
    return DecodeFirmwareVersion(reply.data());
}

std::string FirmwareVersionShapeProblem(const uint8_t* reply) {
    if (FirmwareModeOf(reply) == FirmwareMode::None) {
        std::string shown;
        // Printable bytes appear as themselves and others as \xNN: bytes 46 57 00 00 show as
        // 'FW\x00\x00'.
        for (size_t i = 16; i < 20; ++i)
            shown += reply[i] >= 0x20 && reply[i] < 0x7F
                         ? fmt::format("{}", static_cast<char>(reply[i]))
                         : fmt::format("\\x{:02X}", reply[i]);
        return fmt::format("its mode reads '{}', neither FWAP (application) nor FWBL (bootloader)",
                           shown);
    }
    // The text must be printable ASCII up to its first zero byte and only zeros after it: "V1\0X"
    // fails at byte 3, because ended is already set when the X is reached.
    bool ended = false;
    for (size_t i = 0; i < 16; ++i) {
        if (reply[i] == 0) {
            ended = true;
        } else if (ended || reply[i] < 0x20 || reply[i] >= 0x7F) {
            return fmt::format("byte {} of its text (0x{:02X}) is not version text", i, reply[i]);
        }
    }
    return {};
}

FirmwareVersion QueryCheckedFirmwareVersion(IPrinterComms& comms) {
    comms.WriteAll(kFirmwareVersionRequest.data(), kFirmwareVersionRequest.size(),
                   kVersionBudgetMs);
    std::array<uint8_t, kFirmwareVersionReplyLength> reply{};
    comms.ReadExact(reply.data(), reply.size(), kVersionBudgetMs);
    // The shape is checked before MoreFollows, so a reply that is both malformed and too long
    // reports its shape problem.
    if (const std::string problem = FirmwareVersionShapeProblem(reply.data()); !problem.empty())
        throw TmException("The reply is not a firmware version reply: " + problem);
    // Any byte after the 34 means the device sent more than a version reply.
    if (MoreFollows(comms))
        throw TmException(fmt::format("The reply is not a firmware version reply: more than its "
                                      "{} bytes came",
                                      kFirmwareVersionReplyLength));
    return DecodeFirmwareVersion(reply.data());
}

uint8_t NetworkConfig::Flags() const {
    // Bit 0 wired, bit 1 LAN enabled, bits 2..3 IP versions, bit 4 IPv4 DHCP, bit 5 IPv6 DHCP, and
    // bits 6..7 always 0. For example, wired, enabled, Both and IPv4 DHCP give 0x01|0x02|0x08|0x10
    // = 0x1B.
    return static_cast<uint8_t>((wired ? 0x01 : 0) | (lanEnabled ? 0x02 : 0) |
                                ((static_cast<uint8_t>(ipVersions) & 3) << 2) |
                                (ipv4Dhcp ? 0x10 : 0) | (ipv6Dhcp ? 0x20 : 0));
}

std::array<uint8_t, kNetworkConfigSize> NetworkConfig::Encode() const {
    // Zero-filled, then: flags at 0, IPv4 address, mask and gateway at 1, 5 and 9, IPv6 address,
    // mask and gateway at 13, 29 and 45, ending exactly at 61.
    std::array<uint8_t, kNetworkConfigSize> block{};
    block[0] = Flags();
    PutIpv4(&block[1], ipv4Address);
    PutIpv4(&block[5], ipv4Mask);
    PutIpv4(&block[9], ipv4Gateway);
    std::copy(ipv6Address.begin(), ipv6Address.end(), block.begin() + 13);
    std::copy(ipv6Mask.begin(), ipv6Mask.end(), block.begin() + 29);
    std::copy(ipv6Gateway.begin(), ipv6Gateway.end(), block.begin() + 45);
    return block;
}

NetworkConfig NetworkConfig::Decode(const uint8_t* block) {
    NetworkConfig c;
    // Bits 6 and 7 of the flag byte are ignored, so re-encoding a decoded block writes them as 0.
    const uint8_t f = block[0];
    c.wired = (f & 0x01) != 0;
    c.lanEnabled = (f & 0x02) != 0;
    c.ipVersions = static_cast<IpVersions>((f >> 2) & 3);
    c.ipv4Dhcp = (f & 0x10) != 0;
    c.ipv6Dhcp = (f & 0x20) != 0;
    c.ipv4Address = GetIpv4(block + 1);
    c.ipv4Mask = GetIpv4(block + 5);
    c.ipv4Gateway = GetIpv4(block + 9);
    std::copy(block + 13, block + 29, c.ipv6Address.begin());
    std::copy(block + 29, block + 45, c.ipv6Mask.begin());
    std::copy(block + 45, block + 61, c.ipv6Gateway.begin());
    return c;
}

std::string Ipv4Text(uint32_t a) {
    // The top byte comes first: 0xC0A80001 prints as 192.168.0.1.
    return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::optional<uint32_t> ParseIpv4(const std::string& text) {
    uint32_t value = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        uint32_t n = 0;
        size_t digits = 0;
        // Reading up to four digits lets an over-long part like "1234" be rejected instead of
        // split; leading zeros are accepted, so "010" is 10.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4; ++at, ++digits)
            n = n * 10 + static_cast<uint32_t>(text[at] - '0');
        if (digits == 0 || digits > 3 || n > 255)
            return std::nullopt;
        // Each part is shifted in from the right, so the first part ends up as the top byte.
        value = value << 8 | n;
    }
    // Anything after the fourth part fails, such as "1.2.3.4.5" or a trailing space.
    if (at != text.size())
        return std::nullopt;
    return value;
}

// RFC 5952 form: lower case, the longest run of two or more zero groups as "::".
std::string Ipv6Text(const std::array<uint8_t, 16>& a) {
    uint16_t g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    // Only a run of two or more zero groups qualifies, and only a strictly longer run replaces an
    // earlier one, so 1:0:0:2:0:0:3:4 prints as 1::2:0:0:3:4.
    int bestAt = -1, bestLen = 0;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && g[j] == 0)
            ++j;
        if (j - i > bestLen && j - i >= 2) {
            bestAt = i;
            bestLen = j - i;
        }
        // Skips a whole zero run at once, or one step past a nonzero group.
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestAt) {
            out += "::";
            i += bestLen - 1;
            continue;
        }
        // No separator follows "::". A lone zero group prints as 0, and an all-zero address prints
        // as just "::".
        if (!out.empty() && out.back() != ':')
            out += ':';
        out += fmt::format("{:x}", g[i]);
    }
    return out;
}

std::optional<std::array<uint8_t, 16>> ParseIpv6(const std::string& text) {
    std::vector<uint16_t> head, tail;
    bool gap = false;
    std::vector<uint16_t>* into = &head;
    size_t at = 0;
    // Only a leading "::" opens the gap here; a single leading colon fails, because the first
    // group then has no digits.
    if (text.rfind("::", 0) == 0) {
        gap = true;
        into = &tail;
        at = 2;
    }
    while (at < text.size()) {
        uint32_t n = 0;
        size_t digits = 0;
        for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));
             ++at, ++digits) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            n = n * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        // Each group needs one to four hex digits, so "12345" or an empty group fails; dotted IPv4
        // tails fail at the '.'.
        if (digits == 0 || digits > 4)
            return std::nullopt;
        into->push_back(static_cast<uint16_t>(n));
        if (at == text.size())
            break;
        if (text[at] != ':')
            return std::nullopt;
        ++at;
        // A second colon marks the gap, and a second gap fails. A single trailing colon fails,
        // while a trailing "::" leaves the tail empty.
        if (at < text.size() && text[at] == ':') {
            if (gap)
                return std::nullopt;
            gap = true;
            into = &tail;
            ++at;
        } else if (at == text.size()) {
            return std::nullopt;
        }
    }
    const size_t groups = head.size() + tail.size();
    // With a gap, at least one group must be the gap's zero, so at most seven groups may be
    // written; without a gap exactly eight are needed. "::" alone gives the all-zero address.
    if (gap ? groups > 7 : groups != 8)
        return std::nullopt;
    std::array<uint16_t, 8> g{};
    std::copy(head.begin(), head.end(), g.begin());
    // Tail groups are right-aligned and zeros fill the middle: "fe80::1" puts fe80 in group 0 and
    // 1 in group 7.
    std::copy(tail.begin(), tail.end(), g.end() - static_cast<ptrdiff_t>(tail.size()));
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 8; ++i) {
        out[2 * i] = static_cast<uint8_t>(g[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(g[i]);
    }
    return out;
}

NetworkConfig ReadNetworkConfig(IPrinterComms& comms) {
    PrinterLock lock(comms);
    comms.WriteAll(kReadNetworkConfigRequest.data(), kReadNetworkConfigRequest.size(),
                   kProtocolBudgetMs);
    std::array<uint8_t, kNetworkConfigReplyLength> reply{};
    comms.ReadExact(reply.data(), reply.size(), kProtocolBudgetMs);
    // The lock is released explicitly so that a failed release throws, and then the read result is
    // not returned.
    lock.Release();
    // The reply's first six bytes are the printer's own header; not checked.
    return NetworkConfig::Decode(reply.data() + 6);
}

void WriteNetworkConfig(IPrinterComms& comms, const NetworkConfig& config) {
    PrinterLock lock(comms);
    // One 67-byte request: the 6-byte header followed by the 61-byte block, sent in a single
    // WriteBuffer.
    std::vector<uint8_t> request(kWriteNetworkConfigHeader.size() + kNetworkConfigSize);
    const auto block = config.Encode();
    std::copy(kWriteNetworkConfigHeader.begin(), kWriteNetworkConfigHeader.end(), request.begin());
    std::copy(block.begin(), block.end(), request.begin() + kWriteNetworkConfigHeader.size());
    comms.WriteBuffer(request, kProtocolBudgetMs);
    lock.Release();
}

NetworkConfig ReadNetworkConfig(const PrinterEndpoint& printer) {
    // sync is declared before comms, so the transport object is destroyed before the cross-process
    // lock is let go.
    PrinterSync sync(printer.lockKey, kLockTimeoutMs);
    auto comms = OpenPrinterComms(printer);
    return ReadNetworkConfig(*comms);
}

void WriteNetworkConfig(const PrinterEndpoint& printer, const NetworkConfig& config) {
    PrinterSync sync(printer.lockKey, kLockTimeoutMs);
    auto comms = OpenPrinterComms(printer);
    WriteNetworkConfig(*comms, config);
    // Called while sync is still held, so that a failure surfaces as this call's exception.
    comms->Close(); // a TCP printer that dropped the request fails here
}

} // namespace orva::common
