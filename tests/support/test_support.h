// Shared test helpers: a logger that keeps its rows, a fake clock, a scripted
// transport, temporary folders, and the platform's stand-in for a USB printer
// interface (a pty on POSIX, a named pipe on Windows) served by the simulator.
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/logger.h"
#include "comms/printer_comms.h"
#include "sim/sim_server.h"

namespace orva::test {

struct LogRow {
    common::LogLevel level;
    std::wstring text;
    bool operator==(const LogRow&) const = default;
};

class RecordingLogger : public common::ILogger {
public:
    void Show() override { ++shows_; }
    void Log(common::LogLevel level, std::wstring_view text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        rows_.push_back({level, std::wstring(text)});
    }
    void Clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        rows_.clear();
    }
    std::vector<LogRow> rows() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return rows_;
    }
    std::vector<std::wstring> texts() const;
    // How often the log window was asked to show itself.
    int shows() const { return shows_.load(); }

private:
    mutable std::mutex mutex_;
    std::vector<LogRow> rows_;
    std::atomic<int> shows_{0};
};

// Time moves only when someone sleeps or a scripted request takes time.
class FakeClock : public common::IClock {
public:
    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override {
        now += ms;
        sleeps.push_back(ms);
    }
    uint64_t now = 1000;
    std::vector<uint32_t> sleeps;
};

// A transport whose reads are served from a script and whose writes are kept.
// Each request can take a scripted amount of (fake) time.
class ScriptedComms : public common::IPrinterComms {
public:
    ScriptedComms(int model, unsigned blockSize, FakeClock& clock)
        : IPrinterComms(model, L"scripted"), blockSize_(blockSize), clock_(clock) {
        SetClock(clock);
    }
    unsigned ReadBlockSize() const override { return blockSize_; }
    void Open() override { ++opens; }
    void Close() override { ++closes; }
    uint64_t Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) override;
    uint64_t Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) override;

    // The next read returns these bytes (at most what is asked; the rest waits).
    void QueueRead(std::vector<uint8_t> bytes) { reads_.push_back(std::move(bytes)); }

    struct Request {
        uint64_t length;
        uint32_t timeout;
    };
    std::vector<Request> writeRequests, readRequests;
    std::vector<uint8_t> written;
    uint32_t msPerRequest = 0;   // fake time each request takes
    uint64_t maxWrite = UINT64_MAX; // a write moves at most this many bytes
    int opens = 0, closes = 0;
    // As a printer answers: each queued reply comes only after a write asked
    // for it (otherwise every queued byte is there at once).
    bool repliesFollowRequests = false;

private:
    int asked_ = 0;         // writes not yet answered
    bool inReply_ = false;  // the front reply has been started
    unsigned blockSize_;
    FakeClock& clock_;
    std::deque<std::vector<uint8_t>> reads_;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
// The raw bytes of each job `tm7xx-sim --save-jobs FOLDER` saved so far, in
// arrival order.
std::vector<std::vector<uint8_t>> SavedJobs(const std::filesystem::path& folder);
// Waits (at most timeoutMs) until the folder holds count saved jobs.
bool WaitForSavedJobs(const std::filesystem::path& folder, size_t count, uint32_t timeoutMs);
std::wstring WidePath(const std::filesystem::path& path);
// A name no other test (or test process) uses at the same time.
std::string UniqueName(const std::string& prefix);

// True in a Windows test that runs under Wine (some Wine libraries do less
// than Windows does).
bool RunningUnderWine();

// Everything written to a temporary file (a command's captured output), from
// its start; the file is closed.
std::string ReadAll(std::FILE* f);

// The USB interface stand-in: a pty on POSIX, a named pipe on Windows. Endpoint()
// is the path UsbPrinterComms opens.
std::unique_ptr<sim::SimServer> StartUsbStandIn(sim::PrinterSimulator& sim);

} // namespace orva::test

namespace orva::test {
// A USB stand-in that nobody reads or answers: writes fill its buffer and then
// stall, as a printer that stopped taking data does. Endpoint() is the path.
class DeafStandIn {
public:
    DeafStandIn();
    ~DeafStandIn();
    DeafStandIn(const DeafStandIn&) = delete;
    DeafStandIn& operator=(const DeafStandIn&) = delete;
    std::string Endpoint() const { return endpoint_; }

private:
    std::string endpoint_;
    intptr_t handles_[3] = {-1, -1, -1};
};
} // namespace orva::test

#if !defined(_WIN32)
#include <cstdlib>
#include <optional>

namespace orva::test {
// Points TM7XX_REGISTRY_DIR elsewhere until the end of the scope; the file-backed
// registry store looks its folder up on every open.
class ScopedRegistryDir {
public:
    explicit ScopedRegistryDir(const std::string& dir) {
        if (const char* old = std::getenv("TM7XX_REGISTRY_DIR"))
            old_ = old;
        ::setenv("TM7XX_REGISTRY_DIR", dir.c_str(), 1);
    }
    ~ScopedRegistryDir() {
        if (old_)
            ::setenv("TM7XX_REGISTRY_DIR", old_->c_str(), 1);
        else
            ::unsetenv("TM7XX_REGISTRY_DIR");
    }
    ScopedRegistryDir(const ScopedRegistryDir&) = delete;
    ScopedRegistryDir& operator=(const ScopedRegistryDir&) = delete;

private:
    std::optional<std::string> old_;
};
} // namespace orva::test
#endif
