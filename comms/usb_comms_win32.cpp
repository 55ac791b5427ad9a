// USB print-class transport on Windows: the device interface path opened twice
// for overlapped I/O; every request is bounded by its timeout and never left
// running when a call returns.
#include <windows.h>

#include "comms/printer_comms.h"

namespace orva::common {

// Both handles start invalid; IsOpen needs both valid, and Close resets both.
struct UsbPrinterComms::Handles {
    HANDLE write = INVALID_HANDLE_VALUE;
    HANDLE read = INVALID_HANDLE_VALUE;
};

namespace {
// Also accepts nullptr and always resets the handle, so calling Close twice never closes a handle
// twice.
void CloseHandleIfValid(HANDLE& h) {
    if (h != INVALID_HANDLE_VALUE && h != nullptr)
        CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

// Owns the event of one overlapped request.
class RequestEvent {
public:
    // Manual-reset and initially unsignalled; a failure throws before any I/O is started.
    RequestEvent() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (event_ == nullptr)
            throw Win32Exception(GetLastError());
    }
    ~RequestEvent() { CloseHandle(event_); }
    RequestEvent(const RequestEvent&) = delete;
    RequestEvent& operator=(const RequestEvent&) = delete;
    HANDLE get() const { return event_; }

private:
    HANDLE event_;
};

// One set of messages per direction; resultWithSystemText decides whether a failed result also
// formats the system error text into resultFailed.
struct RequestTexts {
    const char* refused;
    const char* timeout;
    const char* resultFailed;
    bool resultWithSystemText;
};

uint64_t RunRequest(HANDLE handle, bool writing, void* buffer, uint64_t length,
                    uint32_t timeoutMs, const RequestTexts& texts) {
    RequestEvent event;
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD count = 0;
    // Requests above 32 bits are clamped: a length of 0x100000000 asks for 0xFFFFFFFF bytes, and
    // the returned count tells the caller how much was done.
    const DWORD requested = length > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(length);
    BOOL ok = writing ? WriteFile(handle, buffer, requested, &count, &ov)
                      : ReadFile(handle, buffer, requested, &count, &ov);
    if (ok) {
        // Completed at once; the count comes from the request's result.
        DWORD done = 0;
        if (GetOverlappedResult(handle, &ov, &done, FALSE))
            return done;
        return count;
    }
    // Any error other than pending means no request is running, so it throws with the refused
    // text.
    if (GetLastError() != ERROR_IO_PENDING)
        throw TmException(texts.refused);
    DWORD wait = WaitForSingleObject(event.get(), timeoutMs);
    // Any result other than signalled, a timeout or a failed wait, takes the cancel path.
    if (wait != WAIT_OBJECT_0) {
        CancelIoEx(handle, &ov);
        DWORD ignored = 0;
        // The OVERLAPPED and event live in this frame and the buffer is the caller's, so the
        // request must end before the throw unwinds them.
        GetOverlappedResult(handle, &ov, &ignored, TRUE); // until the cancelled request ends
        throw TmException(texts.timeout);
    }
    DWORD done = 0;
    // The request completed but reported an error.
    if (!GetOverlappedResult(handle, &ov, &done, FALSE)) {
        if (texts.resultWithSystemText)
            throw TmException(texts.resultFailed, SystemErrorText(GetLastError()).c_str());
        throw TmException(texts.resultFailed);
    }
    return done;
}
} // namespace

UsbPrinterComms::UsbPrinterComms(int model, std::wstring address, bool open)
    : IPrinterComms(model, std::move(address)), handles_(std::make_unique<Handles>()) {
    // With open false the caller must call Open before Write or Read.
    if (open)
        Open();
}

UsbPrinterComms::~UsbPrinterComms() { Close(); }

bool UsbPrinterComms::IsOpen() const {
    return handles_->write != INVALID_HANDLE_VALUE && handles_->read != INVALID_HANDLE_VALUE;
}

void UsbPrinterComms::Open() {
    HANDLE w = CreateFileW(address.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING,
                           nullptr);
    // The old handle is closed only after the new attempt and is replaced even by an invalid one,
    // which leaves IsOpen false.
    CloseHandleIfValid(handles_->write);
    handles_->write = w;
    if (w == INVALID_HANDLE_VALUE)
        throw TmException("Unable to open USB device for writing");
    HANDLE r = CreateFileW(address.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    CloseHandleIfValid(handles_->read);
    handles_->read = r;
    // The fresh write handle is closed too, so a failed Open never leaves one handle open.
    if (r == INVALID_HANDLE_VALUE) {
        CloseHandleIfValid(handles_->write);
        throw TmException("Unable to open USB device for reading");
    }
}

void UsbPrinterComms::Close() {
    CloseHandleIfValid(handles_->write);
    CloseHandleIfValid(handles_->read);
}

uint64_t UsbPrinterComms::Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) {
    // Built once; the false flag keeps the system text out of the write failure message.
    static const RequestTexts texts{"Unable to write data to UsbPrint device",
                                    "Unable to write data to USB device, timeout",
                                    "Unable to write data to USB device, GetOverlappedResult failed",
                                    false};
    // WriteFile only reads the buffer; the cast just fits the shared void* parameter.
    return RunRequest(handles_->write, true, const_cast<uint8_t*>(data), length, timeoutMs, texts);
}

uint64_t UsbPrinterComms::Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) {
    // Its result message holds %s, filled with the system error text because the flag is true.
    static const RequestTexts texts{
        "Unable to read data from USB device", "Unable to read data from USB device, timeout",
        "Unable to read data from USB device, GetOverlappedResult failed: %s", true};
    return RunRequest(handles_->read, false, buffer, length, timeoutMs, texts);
}

} // namespace orva::common
