// The named-pipe transport: the pipe stands in for a printer's USB print
// interface. The printer transport opens its path twice, first for writing and
// then for reading, so one session is two pipe instances: the first carries the
// host's bytes to us, the second our replies to the host.
#include <windows.h>

#include <atomic>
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

class PipeServer final : public SimServer {
public:
    PipeServer(PrinterSimulator& sim, const std::string& name)
        : sim_(sim), path_(L"\\\\.\\pipe\\" + common::FromUtf8(name)),
          event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!event_.valid())
            throw common::Win32Exception(GetLastError());
        // Create the first instance now, so a client may open it as soon as we return.
        in_.reset(NewInstance());
        if (!in_.valid())
            throw common::Win32Exception(GetLastError());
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
    HANDLE NewInstance() {
        return CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, nullptr);
    }

    // Waits for a client on `pipe`; false when stopping.
    bool Connect(HANDLE pipe) {
        OVERLAPPED ov{};
        ov.hEvent = event_.get();
        ResetEvent(event_.get());
        if (ConnectNamedPipe(pipe, &ov))
            return true;
        DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
            return true;
        if (error != ERROR_IO_PENDING)
            return false;
        while (!stop_) {
            if (WaitForSingleObject(event_.get(), kPollMs) == WAIT_OBJECT_0) {
                DWORD ignored;
                return GetOverlappedResult(pipe, &ov, &ignored, FALSE) != FALSE;
            }
        }
        CancelIoEx(pipe, &ov);
        DWORD ignored;
        GetOverlappedResult(pipe, &ov, &ignored, TRUE);
        return false;
    }

    void Run() {
        while (!stop_) {
            if (!in_.valid())
                in_.reset(NewInstance());
            if (!Connect(in_.get()))
                continue;
            Handle out(NewInstance());
            if (!out.valid() || !Connect(out.get())) {
                DisconnectNamedPipe(in_.get());
                in_.reset();
                continue;
            }
            Serve(in_.get(), out.get());
            FlushFileBuffers(out.get());
            DisconnectNamedPipe(out.get());
            DisconnectNamedPipe(in_.get());
            in_.reset();
            sim_.EndOfConnection();
        }
        in_.reset();
    }

    void Serve(HANDLE in, HANDLE out) {
        std::vector<uint8_t> buffer(64 * 1024);
        while (!stop_) {
            OVERLAPPED ov{};
            ov.hEvent = event_.get();
            ResetEvent(event_.get());
            DWORD got = 0;
            if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING)
                    return; // the host closed its end
                bool done = false;
                while (!stop_ && !done)
                    done = WaitForSingleObject(event_.get(), kPollMs) == WAIT_OBJECT_0;
                if (!done) {
                    CancelIoEx(in, &ov);
                    GetOverlappedResult(in, &ov, &got, TRUE);
                    return;
                }
                if (!GetOverlappedResult(in, &ov, &got, FALSE))
                    return;
            } else {
                GetOverlappedResult(in, &ov, &got, FALSE);
            }
            if (got == 0)
                continue;
            Bytes reply = sim_.Feed(buffer.data(), got);
            if (!reply.empty() && !WriteReply(out, reply))
                return;
        }
    }

    bool WriteReply(HANDLE out, const Bytes& reply) {
        OVERLAPPED ov{};
        ov.hEvent = event_.get();
        ResetEvent(event_.get());
        DWORD written = 0;
        if (WriteFile(out, reply.data(), static_cast<DWORD>(reply.size()), &written, &ov))
            return true;
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        while (!stop_) {
            if (WaitForSingleObject(event_.get(), kPollMs) == WAIT_OBJECT_0)
                return GetOverlappedResult(out, &ov, &written, FALSE) != FALSE;
        }
        CancelIoEx(out, &ov);
        GetOverlappedResult(out, &ov, &written, TRUE);
        return false;
    }

    PrinterSimulator& sim_;
    std::wstring path_;
    Handle event_;
    Handle in_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
} // namespace

std::unique_ptr<SimServer> StartPipeServer(PrinterSimulator& sim, const std::string& name) {
    return std::make_unique<PipeServer>(sim, name);
}

std::unique_ptr<SimServer> StartPtyServer(PrinterSimulator&) {
    throw common::Exception("A pty is a POSIX transport; use a named pipe on Windows");
}

} // namespace orva::sim
