// The printer simulator's protocol engine: it takes the bytes a host sends,
// answers the requests a printer answers, and keeps the print jobs it received.
// It knows nothing of transports; sim_server.h connects it to TCP, a pty or a
// named pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "print/opl.h"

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
    std::string saveJobsDir;                // where jobs are saved; empty: keep in memory only
    size_t keepJobs = 16;                   // how many recent jobs jobs() keeps in memory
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

private:
    void HandleCommand(const uint8_t* cmd, uint64_t length, Bytes& reply);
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
};

} // namespace orva::sim
