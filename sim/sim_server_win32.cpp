// The named-pipe transport: the pipe stands in for a printer's USB print
// interface. The printer transport opens its path twice, first for writing and
// then for reading, so one session is two pipe instances: the first carries the
// host's bytes to us, the second our replies to the host.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/exception.h"
#include "common/text.h"
#include "sim/sim_server.h"

namespace orva::sim {

namespace {
constexpr DWORD kPollMs = 50;

class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr)
            CloseHandle(h_);
        h_ = h;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

private:
    HANDLE h_;
};

// One pipe instance waiting for, or serving, one client handle.
struct Instance {
    Handle pipe;
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    bool pending = false;

    // Starts an overlapped connect or read; the event tells when it has ended.
    void Start() {
        ov = OVERLAPPED{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
    }
    void Cancel() {
        if (pending) {
            CancelIoEx(pipe.get(), &ov);
            DWORD ignored;
            GetOverlappedResult(pipe.get(), &ov, &ignored, TRUE);
            pending = false;
        }
    }
};

class PipeServer final : public SimServer {
public:
    PipeServer(PrinterSimulator& sim, const std::string& name)
        : sim_(sim), path_(L"\\\\.\\pipe\\" + common::FromUtf8(name)) {
        // Both instances of the first session listen before we return, so a
        // client may open its two handles at once.
        Listen();
        thread_ = std::thread([this] { Run(); });
    }
    ~PipeServer() override { Stop(); }
    std::string Endpoint() const override { return common::ToUtf8(path_); }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Listen() {
        for (auto& slot : listening_) {
            slot = std::make_unique<Instance>();
            slot->pipe.reset(CreateNamedPipeW(
                path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                64 * 1024, 64 * 1024, 0, nullptr));
            if (!slot->pipe.valid() || !slot->event.valid())
                throw common::Win32Exception(GetLastError());
            slot->Start();
            if (ConnectNamedPipe(slot->pipe.get(), &slot->ov)) {
                SetEvent(slot->event.get());
            } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
                SetEvent(slot->event.get());
            } else if (GetLastError() == ERROR_IO_PENDING) {
                slot->pending = true;
            } else {
                throw common::Win32Exception(GetLastError());
            }
        }
    }

    // Waits until the instance's pending request has ended; false when stopping.
    bool WaitEnded(Instance& in) {
        while (!stop_) {
            if (WaitForSingleObject(in.event.get(), kPollMs) == WAIT_OBJECT_0) {
                in.pending = false;
                return true;
            }
        }
        return false;
    }

    void Run() {
        while (!stop_) {
            std::unique_ptr<Instance> a = std::move(listening_[0]);
            std::unique_ptr<Instance> b = std::move(listening_[1]);
            const bool connected = WaitEnded(*a) && WaitEnded(*b);
            if (!connected) {
                a->Cancel();
                b->Cancel();
                return;
            }
            try {
                Listen(); // the next session's instances
            } catch (const common::Exception&) {
                return;
            }
            // A restarting printer is not there: the session ends as it starts.
            if (sim_.Present())
                Serve(*a, *b);
            a->Cancel();
            b->Cancel();
            DisconnectNamedPipe(a->pipe.get());
            DisconnectNamedPipe(b->pipe.get());
            sim_.EndOfConnection();
        }
        for (auto& slot : listening_)
            if (slot)
                slot->Cancel();
    }

    bool StartRead(Instance& in, std::vector<uint8_t>& buffer) {
        in.Start();
        if (ReadFile(in.pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &in.ov) ||
            GetLastError() == ERROR_IO_PENDING) {
            in.pending = true;
            return true;
        }
        return false;
    }

    // The client's write handle carries its bytes to us; we answer on the other
    // handle. Which instance is which shows by where the bytes arrive.
    void Serve(Instance& a, Instance& b) {
        std::vector<uint8_t> bufA(64 * 1024), bufB(64 * 1024);
        if (!StartRead(a, bufA) || !StartRead(b, bufB))
            return;
        HANDLE events[2] = {a.event.get(), b.event.get()};
        Instance* replyTo = nullptr; // known once the host has written
        while (!stop_) {
            DWORD w = WaitForMultipleObjects(2, events, FALSE, kPollMs);
            if (w == WAIT_TIMEOUT) {
                if (replyTo != nullptr) {
                    Bytes late = sim_.Idle();
                    if (!late.empty() && !WriteReply(*replyTo, late))
                        return;
                }
                continue;
            }
            if (w != WAIT_OBJECT_0 && w != WAIT_OBJECT_0 + 1)
                return;
            Instance& from = w == WAIT_OBJECT_0 ? a : b;
            Instance& to = w == WAIT_OBJECT_0 ? b : a;
            std::vector<uint8_t>& buffer = w == WAIT_OBJECT_0 ? bufA : bufB;
            from.pending = false;
            DWORD got = 0;
            if (!GetOverlappedResult(from.pipe.get(), &from.ov, &got, FALSE))
                return; // the host closed its handles
            if (got > 0) {
                replyTo = &to;
                Bytes reply = sim_.Feed(buffer.data(), got);
                if (!reply.empty() && !WriteReply(to, reply))
                    return;
                if (sim_.TakeDrop())
                    return; // the printer restarts
            }
            if (!StartRead(from, buffer))
                return;
        }
    }

    bool WriteReply(Instance& to, const Bytes& reply) {
        // The other instance has a read outstanding; a write needs its own request.
        Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        DWORD written = 0;
        if (WriteFile(to.pipe.get(), reply.data(), static_cast<DWORD>(reply.size()), nullptr, &ov))
            return true;
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        while (!stop_) {
            if (WaitForSingleObject(event.get(), kPollMs) == WAIT_OBJECT_0)
                return GetOverlappedResult(to.pipe.get(), &ov, &written, FALSE) != FALSE;
        }
        CancelIoEx(to.pipe.get(), &ov);
        GetOverlappedResult(to.pipe.get(), &ov, &written, TRUE);
        return false;
    }

    PrinterSimulator& sim_;
    std::wstring path_;
    std::unique_ptr<Instance> listening_[2];
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
} // namespace

std::unique_ptr<SimServer> StartPipeServer(PrinterSimulator& sim, const std::string& name) {
    return std::make_unique<PipeServer>(sim, name);
}

std::unique_ptr<SimServer> StartPtyServer(PrinterSimulator&, const std::string&) {
    throw common::Exception("A pty is a POSIX transport; use a named pipe on Windows");
}

} // namespace orva::sim
