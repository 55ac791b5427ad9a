// The replay of a conversation trace: a TCP server that answers as the traced
// printer did. Each connection it takes plays the next connection of the trace
// (an open or reopen up to its close): the bytes the program sends must be the
// trace's requests, and after each one the recorded replies go out with their
// recorded delays. The first request that differs ends the replay with a report
// of both byte strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comms/conversation_trace.h"

namespace orva::sim {

struct ReplayOptions {
    double speed = 1.0;             // delays are divided by this
    uint32_t requestWaitMs = 30000; // how long a request may keep the replay waiting
    // After the trace's last connection: how long a further connection (which
    // the trace does not have) is waited for before the replay counts as matched.
    uint32_t lingerMs = 1000;
};

struct ReplayOutcome {
    enum class State { Running, Matched, Differed };
    State state = State::Running;
    std::string report;       // what differed (Differed), or a summary (Matched)
    uint32_t connections = 0; // connections played to their end
};

class ReplayServer {
  public:
    virtual ~ReplayServer() = default;
    // "127.0.0.1:PORT".
    virtual std::string Endpoint() const = 0;
    // True once the replay has ended (all of the trace played, or a difference)
    // within timeoutMs.
    virtual bool WaitForEnd(uint32_t timeoutMs) = 0;
    virtual ReplayOutcome Outcome() const = 0;
    virtual void Stop() = 0;
};

// Throws common::Exception when the trace holds no connection to play or the
// address cannot be listened on.
std::unique_ptr<ReplayServer> StartReplayServer(const common::ParsedTrace& trace,
                                                const std::string& host, uint16_t port,
                                                ReplayOptions options = {});

} // namespace orva::sim
