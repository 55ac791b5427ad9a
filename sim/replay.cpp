/*
 * Turns a parsed trace into a list of connections, each a series of Request, Reply and Close
 * steps, and plays them on a background thread that accepts one client socket at a time. Run()
 * gives the next accepted client and the next connection to Play(). Play() checks the bytes it
 * receives against each request segment, sends each reply after its scaled delay, and checks that
 * the client closes where the trace does. The replay thread (End, the connection count) and
 * callers of WaitForEnd and Outcome share outcome_ under mutex_, and ended_ wakes the waiters.
 * Stop() sets the atomic stop_, which every wait loop checks at least every kPollMs.
 */
#include "sim/replay.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "common/exception.h"
#include "comms/socket.h"

namespace orva::sim {

namespace {
using common::TraceEvent;
using common::TraceSegment;
// Upper bound on each accept, readiness or sleep wait, so a Stop() is seen within about this many
// milliseconds.
constexpr uint32_t kPollMs = 50;
// The most bytes that Shown and Hex print before cutting the text short. Play also caps at this
// count the bytes it adds to the program's side of a mismatch report.
constexpr size_t kShownBytes = 64;

// One step of a connection as the trace has it.
struct Step {
    enum class Kind { Request, Reply, Close };
    Kind kind = Kind::Request;
    std::vector<TraceSegment> segments; // Request: what must come; Reply: what goes out
    uint64_t length = 0;
    uint64_t delayUs = 0; // Reply: since the step before
    std::string what;     // the trace's note
    // The trace line of the event, quoted in reports.
    int line = 0;
    uint32_t request = 0; // Request: its number in the conversation (from 1)
};

// One connection to play: the session, the conversation number and the trace line of its open or
// reopen event, which Name and Where put into reports, and its steps in trace order.
struct Connection {
    uint32_t session = 0;
    uint32_t conversation = 0;
    int line = 0;
    std::vector<Step> steps;
};

// The trace's connections: each open or reopen to the close or reopen after it.
std::vector<Connection> Connections(const common::ParsedTrace& trace) {
    std::vector<Connection> out;
    for (const common::TraceConversation& c : trace.conversations) {
        // current points into out, and a push_back would leave it dangling. Each Open or Reopen
        // therefore sets it to the new back element at once, and pop_back resets it to null.
        Connection* current = nullptr;
        // The time of the previous event of any kind in this conversation. A reply's delay is
        // measured from it and becomes 0 if the time went backwards.
        uint64_t lastTime = 0;
        // Counts runs of writes: writes with no read between them share one request number. For
        // example, Write, Write, Read, Write gives requests 1, 1, 2. It is not reset at a reopen,
        // so the numbering goes on across the conversation's connections.
        uint32_t requests = 0;
        bool lastWasRequest = false;
        for (const TraceEvent& e : c.events) {
            switch (e.kind) {
            case TraceEvent::Kind::Open:
            case TraceEvent::Kind::Reopen:
                out.push_back(Connection{c.session, c.number, e.line, {}});
                current = &out.back();
                lastWasRequest = false;
                break;
            case TraceEvent::Kind::Failure:
                // A connection that never came about has nothing to play.
                if (current != nullptr && e.text.rfind("open ", 0) == 0 && current->steps.empty()) {
                    out.pop_back();
                    current = nullptr;
                }
                break;
            case TraceEvent::Kind::Close:
                if (current != nullptr)
                    current->steps.push_back(Step{Step::Kind::Close, {}, 0, 0, "close", e.line, 0});
                current = nullptr;
                break;
            case TraceEvent::Kind::Write:
                if (current == nullptr)
                    break; // begun before the trace was (rotated away)
                // A write that follows a read starts a new request number; a write that follows
                // another write joins the current one.
                if (!lastWasRequest)
                    ++requests;
                current->steps.push_back(
                    Step{Step::Kind::Request, e.segments, e.length, 0, e.text, e.line, requests});
                lastWasRequest = true;
                break;
            case TraceEvent::Kind::Read:
                if (current == nullptr)
                    break;
                // For example, a previous event at 1,000 µs and a read at 4,500 µs give a delayUs
                // of 3,500.
                current->steps.push_back(Step{Step::Kind::Reply, e.segments, e.length,
                                              e.timeUs >= lastTime ? e.timeUs - lastTime : 0,
                                              e.text, e.line, 0});
                lastWasRequest = false;
                break;
            }
            // Updated after every event, including those skipped for having no connection, so each
            // delay counts from the last event of any kind.
            lastTime = e.timeUs;
        }
    }
    return out;
}

// Renders a trace request for a report: visible bytes as hex pairs, and each hidden segment as its
// byte count and hash, with segments separated by a space. The kShownBytes cap counts visible
// bytes across all segments, so the 65th visible byte ends the text with "..." and drops any
// segments after it.
std::string Shown(const std::vector<TraceSegment>& segments) {
    std::string out;
    size_t shown = 0;
    for (const TraceSegment& s : segments) {
        if (!out.empty())
            out += ' ';
        if (s.hidden()) {
            out +=
                fmt::format("[{} bytes not shown, fnv1a64={:016x}]", s.hiddenCount, s.hiddenHash);
            continue;
        }
        for (size_t i = 0; i < s.bytes.size(); ++i) {
            if (shown++ == kShownBytes)
                return out + "...";
            out += fmt::format("{}{:02x}", i == 0 ? "" : " ", s.bytes[i]);
        }
    }
    return out;
}

// Hex of at most the first kShownBytes bytes, with the total count added when there are more. For
// example, 100 bytes give 64 hex pairs followed by " ... (100 bytes)". An empty input gives
// "(nothing)".
std::string Hex(const Bytes& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i)
        out += fmt::format("{}{:02x}", i == 0 ? "" : " ", bytes[i]);
    if (bytes.size() > kShownBytes)
        out += fmt::format(" ... ({} bytes)", bytes.size());
    return bytes.empty() ? "(nothing)" : out;
}

// The ReplayServer behind StartReplayServer. It owns the listening socket and a single replay
// thread, which runs from construction until the trace ends, a difference is found or Stop() is
// called.
class Replay final : public ReplayServer {
  public:
    Replay(std::vector<Connection> connections, const std::string& host, uint16_t port,
           ReplayOptions options)
        : connections_(std::move(connections)), options_(options) {
        // Startup must succeed before Listen. If Listen fails, the startup is undone here, because
        // the destructor does not run when the constructor throws.
        uint32_t error = 0;
        if (!net::Startup(&error))
            throw common::Exception("Sockets cannot start: " + common::SystemErrorText(error));
        listener_ = net::Listen(host, port, &error);
        if (listener_ == net::kInvalidSocket) {
            net::Cleanup();
            throw common::Exception(fmt::format("Cannot listen on {}:{}: {}", host, port,
                                                common::SystemErrorText(error)));
        }
        // LocalPort gives the port actually bound, so a requested port 0 appears here as the port
        // that was chosen.
        endpoint_ = common::HostPortText(host, net::LocalPort(listener_));
        // The thread starts last, once every member it reads has been set.
        thread_ = std::thread([this] { Run(); });
    }
    ~Replay() override {
        // Joining the thread first means it no longer uses the listener by the time the listener
        // is closed.
        Stop();
        net::Close(listener_);
        net::Cleanup();
    }
    std::string Endpoint() const override { return endpoint_; }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Returns true once End has moved the state off Running, or false when timeoutMs passes first.
    // The predicate also covers an end that came before the call. A replay stopped early with
    // Stop() stays Running, so the wait times out.
    bool WaitForEnd(uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        return ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return outcome_.state != ReplayOutcome::State::Running; });
    }
    ReplayOutcome Outcome() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return outcome_;
    }

  private:
    // Sets the state and report under the lock, then notifies after releasing it, so woken waiters
    // do not block on the mutex.
    void End(ReplayOutcome::State state, std::string report) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_.state = state;
            outcome_.report = std::move(report);
        }
        ended_.notify_all();
    }

    // Plays connections_ strictly in order, one client at a time. A poll that accepts nothing just
    // tries again. The first connection that fails Play ends the replay as Differed, unless the
    // failure came from Stop, and no further connection is taken.
    void Run() {
        size_t next = 0;
        while (!stop_ && next < connections_.size()) {
            net::SocketHandle client = net::Accept(listener_, kPollMs);
            if (client == net::kInvalidSocket)
                continue;
            std::string difference;
            const bool played = Play(client, connections_[next], difference);
            net::Close(client);
            if (!played) {
                if (!stop_)
                    End(ReplayOutcome::State::Differed, difference);
                return;
            }
            ++next;
            // connections counts only connections played to their end; Outcome() reads it under
            // the same lock.
            std::lock_guard<std::mutex> lock(mutex_);
            ++outcome_.connections;
        }
        // A program that now opens more connections than the trace has differs
        // from it too: wait a while for one.
        const auto lingerStart = std::chrono::steady_clock::now();
        // Once every trace connection has been played, any further connection within lingerMs is a
        // difference. It is read for about a second so that the report can show what it sent.
        while (!stop_ && next == connections_.size() &&
               net::Remaining(lingerStart, options_.lingerMs) != 0) {
            net::SocketHandle client = net::Accept(listener_, kPollMs);
            if (client == net::kInvalidSocket)
                continue;
            Bytes first;
            bool closed = false;
            const auto start = std::chrono::steady_clock::now();
            while (!stop_ && first.empty() && !closed && net::Remaining(start, 1000) != 0)
                Receive(client, first, closed);
            net::Close(client);
            End(ReplayOutcome::State::Differed,
                fmt::format(
                    "replay: the program opened a connection more than the trace's {} and sent: {}",
                    next, Hex(first)));
            return;
        }
        // Matched when every connection was played and none followed within the linger, or when
        // Stop came during the linger. A Stop before the last connection finished leaves the state
        // Running.
        if (next == connections_.size())
            End(ReplayOutcome::State::Matched,
                fmt::format("replay: the program's {} connection{} matched the trace", next,
                            next == 1 ? "" : "s"));
    }

    // Up to `wanted` more bytes from the client into `buffer`; false at its
    // end of the connection, or when nothing came within the request wait.
    bool Receive(net::SocketHandle client, Bytes& buffer, bool& closed) {
        const auto start = std::chrono::steady_clock::now();
        closed = false;
        while (!stop_) {
            // The request wait starts again with each call, so it limits the silence before one
            // chunk, not the time for a whole request.
            if (net::Remaining(start, options_.requestWaitMs) == 0)
                return false;
            const int ready = net::WaitReadable(client, kPollMs);
            if (ready == 0)
                continue;
            uint8_t chunk[64 * 1024];
            // A readiness error is turned into -2 so it takes the closed path below. A Recv result
            // of -1 is retried; 0 or any other negative value counts as the end of the connection.
            const int64_t n = ready < 0 ? -2 : net::Recv(client, chunk, sizeof chunk);
            if (n == -1)
                continue;
            if (n <= 0) {
                closed = true;
                return false;
            }
            // Appends rather than replaces, so bytes already pending stay ahead of the new ones.
            buffer.insert(buffer.end(), chunk, chunk + n);
            return true;
        }
        return false;
    }

    // Waits up to kPollMs for the socket to become writable on each round and sends what remains.
    // A -2 from Send gives false, and so does a Stop partway through, because the sent count then
    // falls short. An empty reply gives true at once.
    bool SendAll(net::SocketHandle client, const Bytes& bytes) {
        size_t sent = 0;
        while (sent < bytes.size() && !stop_) {
            if (net::WaitWritable(client, kPollMs) <= 0)
                continue;
            const int64_t m = net::Send(client, bytes.data() + sent, bytes.size() - sent);
            if (m == -2)
                return false;
            if (m > 0)
                sent += static_cast<size_t>(m);
        }
        return sent == bytes.size();
    }

    // Waits the recorded delay divided by options_.speed. For example, 3,500 µs at speed 2 becomes
    // 1,750 µs. It sleeps in slices of at most kPollMs so that Stop ends it early.
    // StartReplayServer makes sure speed is positive.
    void Sleep(uint64_t us) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::microseconds(
                               static_cast<int64_t>(static_cast<double>(us) / options_.speed));
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                until - std::chrono::steady_clock::now(), std::chrono::milliseconds(kPollMs)));
    }

    // Names the connection and the request for a report, adding the trace's note after a colon
    // when there is one.
    std::string Where(const Connection& c, const Step& s) const {
        return fmt::format("{} (trace line {}), request {} (trace line {}{})", Name(c), c.line,
                           s.request, s.line, s.what.empty() ? "" : ": " + s.what);
    }
    static std::string Name(const Connection& c) {
        return fmt::format("session {} conversation c{}", c.session, c.conversation);
    }

    // Walks the connection's steps in order against one client. pending holds bytes received but
    // not yet compared, since one Recv may cover several segments or requests. requestSoFar
    // collects the current request's bytes for reports and is cleared when the request number
    // changes, so the writes of one request are reported together. Returns false at the first
    // difference; Run uses difference only when not stopped.
    bool Play(net::SocketHandle client, const Connection& connection, std::string& difference) {
        Bytes pending;      // received, not yet compared
        Bytes requestSoFar; // the current request's bytes as the program sent them
        uint32_t request = 0;
        for (const Step& step : connection.steps) {
            if (stop_)
                return false;
            if (step.kind == Step::Kind::Reply) {
                // The delay runs before sending, so it counts from when the request finished
                // arriving rather than from the recorded time.
                Sleep(step.delayUs);
                Bytes bytes;
                for (const TraceSegment& s : step.segments)
                    bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
                if (!SendAll(client, bytes)) {
                    difference =
                        fmt::format("replay: {}: the program closed the connection before the "
                                    "printer's reply (trace line {}) went out",
                                    Where(connection, step), step.line);
                    return false;
                }
                continue;
            }
            if (step.kind == Step::Kind::Close) {
                // The program ends the connection here: nothing more may come.
                bool closed = false;
                // Reads until a byte arrives, the client closes or the request wait passes. Any
                // byte left over from the last request, or newly sent, fails the close.
                while (pending.empty() && Receive(client, pending, closed)) {
                }
                if (!pending.empty()) {
                    difference = fmt::format(
                        "replay: {} (trace line {}): the program sent more than the trace "
                        "has, after its last request (trace line {}):\n  trace:   (the connection "
                        "closes)\n"
                        "  program: {}",
                        Name(connection), connection.line, step.line, Hex(pending));
                    return false;
                }
                // No bytes came, but the client did not close within the request wait either.
                if (!closed) {
                    difference = fmt::format("replay: {}: the program kept the connection open "
                                             "where the trace closes it (trace line {})",
                                             Name(connection), step.line);
                    return false;
                }
                return true;
            }
            // A request: its bytes must come as the trace has them.
            if (step.request != request) {
                request = step.request;
                requestSoFar.clear();
            }
            // Kept whole for the reports.
            std::vector<TraceSegment> expected = step.segments;
            for (const TraceSegment& s : step.segments) {
                uint64_t done = 0;
                // A running hash over a hidden segment, seeded with the hash of no bytes and
                // chained through TraceHash's third argument. Bytes split across receives are
                // folded in as they come.
                uint64_t hash = common::TraceHash(nullptr, 0);
                while (done < s.size()) {
                    bool closed = false;
                    if (pending.empty() && !Receive(client, pending, closed)) {
                        difference =
                            fmt::format("replay: {} differs:\n  trace:   {}\n  program: {}{}",
                                        Where(connection, step), Shown(expected), Hex(requestSoFar),
                                        closed ? " (then closed the connection)"
                                               : fmt::format(" (then nothing for {} ms)",
                                                             options_.requestWaitMs));
                        return false;
                    }
                    // Compares no more than what remains of this segment, so the rest of pending
                    // waits for the next segment or request. For example, 10 pending bytes against
                    // a 4-byte segment with 1 byte done compares 3.
                    const uint64_t n = std::min<uint64_t>(pending.size(), s.size() - done);
                    if (!s.hidden()) {
                        for (uint64_t i = 0; i < n; ++i) {
                            if (pending[i] != s.bytes[done + i]) {
                                // at is the offset within the whole request. For example, with 5
                                // bytes already matched, a difference at i = 2 is reported as byte
                                // 7.
                                const size_t at = requestSoFar.size() + i;
                                // Adds up to kShownBytes of pending, including the differing byte,
                                // so the report shows what the program sent there.
                                requestSoFar.insert(requestSoFar.end(), pending.begin(),
                                                    pending.begin() +
                                                        static_cast<std::ptrdiff_t>(
                                                            std::min(pending.size(), kShownBytes)));
                                difference = fmt::format(
                                    "replay: {} differs at its byte {}:\n  trace:   {}\n  "
                                    "program: {}",
                                    Where(connection, step), at, Shown(expected),
                                    Hex(requestSoFar));
                                return false;
                            }
                        }
                    } else {
                        hash = common::TraceHash(pending.data(), n, hash);
                    }
                    requestSoFar.insert(requestSoFar.end(), pending.begin(),
                                        pending.begin() + static_cast<std::ptrdiff_t>(n));
                    pending.erase(pending.begin(),
                                  pending.begin() + static_cast<std::ptrdiff_t>(n));
                    done += n;
                }
                // A hidden segment is checked only once all its bytes have come, and then only by
                // its hash; visible segments were checked byte by byte above.
                if (s.hidden() && hash != s.hiddenHash) {
                    difference = fmt::format(
                        "replay: {} differs in {} bytes the trace left out (their hash "
                        "is {:016x}, the trace has {:016x}); record with --trace-full to "
                        "see them:\n  trace:   {}\n  program: {}",
                        Where(connection, step), s.hiddenCount, hash, s.hiddenHash, Shown(expected),
                        Hex(requestSoFar));
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<Connection> connections_;
    ReplayOptions options_;
    net::SocketHandle listener_ = net::kInvalidSocket;
    std::string endpoint_;
    // Set by Stop() on the caller's thread and read by the replay thread in every loop.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards outcome_. It is mutable so that the const Outcome() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    ReplayOutcome outcome_;
};
} // namespace

// Builds the connections first, so an empty trace throws before any socket is opened. A speed that
// is zero, negative or NaN fails the > 0 test and becomes 1.0, which keeps Sleep's division
// meaningful.
std::unique_ptr<ReplayServer> StartReplayServer(const common::ParsedTrace& trace,
                                                const std::string& host, uint16_t port,
                                                ReplayOptions options) {
    std::vector<Connection> connections = Connections(trace);
    if (connections.empty())
        throw common::Exception("The trace holds no conversation to replay");
    if (!(options.speed > 0))
        options.speed = 1.0;
    return std::make_unique<Replay>(std::move(connections), host, port, options);
}

} // namespace orva::sim
