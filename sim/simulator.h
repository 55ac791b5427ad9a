// The printer simulator's protocol engine: it takes the bytes a host sends,
// answers the requests a printer answers, and keeps the print jobs it received.
// It knows nothing of transports; sim_server.h connects it to TCP, a pty or a
// named pipe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "opl/opl.h"

namespace orva::sim {

enum class StatusLayout { Tagged, Plain };

struct SimOptions {
    int model = 1;                          // 4 and 6 answer status with 70 bytes
    StatusLayout layout = StatusLayout::Tagged;
    uint8_t readyStatus = 0;                // status value when not busy
    uint32_t busyCount = 0;                 // answer status 4 to the first N requests
    bool stall = false;                     // accept bytes, never answer
    std::string sku = "SIM-TM750";          // at most 12 characters
    uint32_t errorCode = 0;                 // the status block's error field
    std::string saveJobsDir; // where jobs are saved (UTF-8 on Windows); empty: keep in memory only
    size_t keepJobs = 16;                   // how many recent jobs jobs() keeps in memory

    // Status values for the first status requests, in order (then the rules
    // above): {1, 0} grants the printer lock at the second ask, {1, 1} refuses it.
    std::vector<uint8_t> statusScript;
    // The firmware version reply: its text (at most 16 bytes) and four numbers.
    std::string versionText = "TM7XX-SIM";
    std::array<uint16_t, 4> versionNumbers{1, 20, 3, 45};
    bool bootloaderMode = false;            // answer "FWBL" from the start
    // The bootloader switch: the printer drops the connection and is away for
    // this long (on the clock below); then it answers "FWBL", or "FWAP" with
    // stayInApplication.
    uint32_t restartDelayMs = 1000;
    bool stayInApplication = false;
    // The firmware transfer: the result bytes of the two acknowledgements, and
    // whether each is garbled (not 1B 72).
    uint8_t headerAckResult = 0;
    uint8_t finalAckResult = 0;
    bool garbleHeaderAck = false;
    bool garbleFinalAck = false;
    // The header carries no image size: the image has ended when no byte has
    // come for this long (real time).
    uint32_t firmwareIdleMs = 250;
    // A short reply: every reply loses this many bytes at its end.
    uint32_t shortReplyBytes = 0;
    // A mid-transfer drop: once this many bytes have come in, the printer drops
    // the connection (the piece that crossed the mark is lost); 0: never.
    uint64_t dropAfterBytes = 0;
    // The stored 61-byte network configuration; empty: DefaultNetworkConfig().
    Bytes networkConfig;
    // The clock of the restart delay; null: the system's.
    common::IClock* clock = nullptr;
};

// Wired, LAN on, IPv4 by DHCP at 192.168.1.20/255.255.255.0 via 192.168.1.1,
// IPv6 off.
Bytes DefaultNetworkConfig();

// The last firmware transfer as the simulated printer saw it.
struct FirmwareReport {
    bool complete = false;                  // the final acknowledgement went out
    bool inBootloader = false;              // the printer was in its bootloader
    uint8_t headerLength = 0;               // the header's LL byte
    Bytes image;
};

struct RasterBlock {
    uint32_t bitsPerPixel = 0;
    uint32_t lines = 0;
    uint32_t pixelsPerLine = 0;
    Bytes data;
};

struct ReceivedJob {
    Bytes raw;                              // every command of the job, as received
    std::vector<RasterBlock> rasters;
    uint32_t commands = 0;
    std::vector<std::string> savedFiles;    // paths written under saveJobsDir
};

struct SimStats {
    uint64_t bytesReceived = 0;
    uint32_t statusRequests = 0;
    uint32_t commands = 0;
    uint32_t jobs = 0;
    uint64_t discardedBytes = 0;            // bytes that were not a command
    uint32_t versionRequests = 0;
    uint32_t lockReleases = 0;
    uint32_t configReads = 0;
    uint32_t configWrites = 0;
    uint32_t bootloaderSwitches = 0;
    uint32_t firmwareHeaders = 0;
    uint32_t firmwareUpdates = 0;           // transfers acknowledged at the end
    uint32_t protocolErrors = 0;            // requests a printer would not expect now
};

class PrinterSimulator {
public:
    explicit PrinterSimulator(SimOptions options = {});

    // Takes received bytes; returns what the printer sends back.
    Bytes Feed(const uint8_t* data, size_t length);
    // The host went away: a job in progress ends here.
    void EndOfConnection();

    SimStats stats() const;
    std::vector<ReceivedJob> jobs() const;
    const SimOptions& options() const { return options_; }

    // A human-readable line per event ("status 0", "job 1: 3 commands, ...").
    void SetEventSink(std::function<void(const std::string&)> sink);

    // The 32- or 70-byte status reply for a status value.
    Bytes StatusReply(uint8_t status) const;
    // The 34-byte version reply in the current mode.
    Bytes VersionReply() const;

    // Called by a server when no byte has come for a while: what to send then
    // (the final acknowledgement of a firmware image).
    Bytes Idle();
    // True once after a request that makes the printer drop its connection.
    bool TakeDrop();
    // False while the printer restarts: a server refuses connections then.
    bool Present();
    bool InBootloader() const;

    Bytes networkConfig() const;
    FirmwareReport lastFirmware() const;

private:
    void HandleCommand(const uint8_t* cmd, uint64_t length, Bytes& reply);
    // ESC W and ESC R, which the command stream does not know: bytes used, 0
    // when more are needed.
    uint64_t HandleProtocol(const uint8_t* p, uint64_t available, Bytes& reply);
    uint64_t TakeFirmware(const uint8_t* p, uint64_t available, Bytes& reply);
    // Appends one reply as the options shape it (a short reply loses its tail).
    void PutReply(Bytes& out, const Bytes& one) const;
    Bytes Acknowledgement(uint8_t result, bool garbled) const;
    uint64_t Now() const;
    void FinishJob();
    void Event(const std::string& line);
    // Length the command at the front of `p` needs, 0 when it is not a command,
    // or UINT64_MAX when more bytes are needed to tell.
    static uint64_t NeededLength(const uint8_t* p, uint64_t available);

    SimOptions options_;
    mutable std::mutex mutex_;
    Bytes pending_;
    bool inJob_ = false;
    ReceivedJob current_;
    std::vector<ReceivedJob> jobs_;
    SimStats stats_;
    std::function<void(const std::string&)> sink_;

    Bytes networkConfig_;
    bool bootloader_ = false;
    bool locked_ = false;
    bool drop_ = false;
    bool droppedOnce_ = false;
    uint64_t absentUntil_ = 0;
    bool receiving_ = false;
    FirmwareReport firmware_;
    std::chrono::steady_clock::time_point lastByte_{};
};

} // namespace orva::sim
