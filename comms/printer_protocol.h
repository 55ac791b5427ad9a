// The printer's own requests beyond status and print jobs: the printer-side lock
// and its release, the firmware version, and the network configuration.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "comms/printer_comms.h"
#include "comms/printer_status.h"

namespace orva {
struct PrinterEndpoint;
}

namespace orva::common {

// ESC Q: gives the printer lock back.
inline constexpr std::array<uint8_t, 2> kReleaseLockRequest{0x1B, 0x51};
// ESC V: 34-byte reply.
inline constexpr std::array<uint8_t, 2> kFirmwareVersionRequest{0x1B, 0x56};
inline constexpr uint32_t kFirmwareVersionReplyLength = 34;
// ESC W 04 00 00 70: 67-byte reply, the block at 6..66.
inline constexpr std::array<uint8_t, 6> kReadNetworkConfigRequest{0x1B, 0x57, 0x04,
                                                                  0x00, 0x00, 0x70};
// ESC W 41 01 00 70, then the block; no reply.
inline constexpr std::array<uint8_t, 6> kWriteNetworkConfigHeader{0x1B, 0x57, 0x41,
                                                                  0x01, 0x00, 0x70};
inline constexpr uint32_t kNetworkConfigSize = 61;
inline constexpr uint32_t kNetworkConfigReplyLength = 67;

inline constexpr uint32_t kPrinterLockRetryMs = 3000;
inline constexpr uint32_t kProtocolBudgetMs = 10000;

// Whether a status value grants the printer lock.
constexpr bool LockGranted(uint8_t status) {
    return status == 0 || status == 2 || status == 3;
}

// Held for the length of one configuration conversation. Construction takes the
// lock or throws Exception with the second status block's fields; Release (or
// destruction, when an exception is on its way) gives it back.
class PrinterLock {
  public:
    explicit PrinterLock(IPrinterComms& comms);
    ~PrinterLock();
    PrinterLock(const PrinterLock&) = delete;
    PrinterLock& operator=(const PrinterLock&) = delete;

    // The release request; throws what the transport throws. A conversation
    // that ends normally calls this so a failed release is reported.
    void Release();

    IPrinterComms& comms;
    bool granted = false;
    StatusBlock status; // the block that decided
};

// The text of a refused lock, exactly as it is shown.
std::string LockRefusedText(const StatusBlock& block);

enum class FirmwareMode { None, Application, Bootloader };

struct FirmwareVersion {
    std::wstring text; // bytes 0..15, trailing zero bytes removed
    uint16_t a = 0, b = 0, c = 0, d = 0;
    FirmwareMode mode = FirmwareMode::None;

    // "{A}.{B} ({C}/{D}) {text}", as the Printers page shows it.
    std::wstring Display() const;
};

// Decodes the 34-byte reply; a number field that does not start with a digit,
// or does not fit 16 bits, reads 0.
FirmwareVersion DecodeFirmwareVersion(const uint8_t* reply);
// Only the mode letters at 16..19: "FWBL" bootloader, "FWAP" application.
FirmwareMode FirmwareModeOf(const uint8_t* reply);

// One version request and its reply (1000 ms each way) on an open transport.
FirmwareVersion QueryFirmwareVersion(IPrinterComms& comms);

// Why a 34-byte reply is not a version reply (empty when it has the shape of
// one): mode letters other than FWAP and FWBL, or text bytes that are neither
// printable ASCII nor the zero bytes after the text.
std::string FirmwareVersionShapeProblem(const uint8_t* reply);
// As QueryFirmwareVersion, for a caller that reports the version to a person:
// throws TmException when the reply does not have the shape of a version reply
// or more bytes follow it (something other than a printer answered).
FirmwareVersion QueryCheckedFirmwareVersion(IPrinterComms& comms);

struct NetworkConfig {
    enum class IpVersions : uint8_t { V4Only = 0, V6Only = 1, Both = 2 };

    bool wired = true;
    bool lanEnabled = true;
    IpVersions ipVersions = IpVersions::V4Only; // a block's bits 2..3; 3 is kept as read
    bool ipv4Dhcp = false;
    bool ipv6Dhcp = false;
    // Dotted forms as numbers: the first number of A.B.C.D is the top byte.
    uint32_t ipv4Address = 0, ipv4Mask = 0, ipv4Gateway = 0;
    // Network byte order. The second value is what the Management page shows as
    // the mask (a prefix written as an address); the third is the gateway.
    std::array<uint8_t, 16> ipv6Address{}, ipv6Mask{}, ipv6Gateway{};

    bool ipv4On() const {
        return ipVersions == IpVersions::V4Only || ipVersions == IpVersions::Both;
    }
    bool ipv6On() const {
        return ipVersions == IpVersions::V6Only || ipVersions == IpVersions::Both;
    }

    uint8_t Flags() const;
    std::array<uint8_t, kNetworkConfigSize> Encode() const;
    static NetworkConfig Decode(const uint8_t* block);
    bool operator==(const NetworkConfig&) const = default;
};

std::string Ipv4Text(uint32_t address);
std::optional<uint32_t> ParseIpv4(const std::string& text);
std::string Ipv6Text(const std::array<uint8_t, 16>& address);
std::optional<std::array<uint8_t, 16>> ParseIpv6(const std::string& text);

// The conversations on an open transport: take the printer lock, one request,
// give the lock back.
NetworkConfig ReadNetworkConfig(IPrinterComms& comms);
void WriteNetworkConfig(IPrinterComms& comms, const NetworkConfig& config);

// The whole conversations: PrinterSync for the endpoint's key (2000 ms), the
// transport, the printer lock; released in the opposite order.
NetworkConfig ReadNetworkConfig(const PrinterEndpoint& printer);
void WriteNetworkConfig(const PrinterEndpoint& printer, const NetworkConfig& config);

} // namespace orva::common
