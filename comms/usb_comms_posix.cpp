// USB print-class transport on POSIX systems: a character device such as
// /dev/usb/lp0 (or a pty standing in for one), bounded by poll().
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "comms/printer_comms.h"
#include "common/text.h"

namespace orva::common {

struct UsbPrinterComms::Handles {
    int write = -1;
    int read = -1;
};

namespace {
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

uint32_t RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0u : static_cast<uint32_t>(left.count());
}

// 1 ready, 0 timed out, -1 failed.
int WaitFor(int fd, short events, uint32_t timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, static_cast<int>(timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : timeoutMs));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r == 0 ? 0 : 1;
    }
}
} // namespace

UsbPrinterComms::UsbPrinterComms(int model, std::wstring address, bool open)
    : IPrinterComms(model, std::move(address)), handles_(std::make_unique<Handles>()) {
    if (open)
        Open();
}

UsbPrinterComms::~UsbPrinterComms() { Close(); }

bool UsbPrinterComms::IsOpen() const { return handles_->write >= 0 && handles_->read >= 0; }

void UsbPrinterComms::Open() {
    const std::string path = ToUtf8(address);
    // usblp allows one open of a device at a time, so both handles share one
    // open file: the read handle is a duplicate of the write handle.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    CloseFd(handles_->write);
    if (fd < 0)
        throw TmException("Unable to open USB device for writing: %s: %s", path.c_str(),
                          SystemErrorText(static_cast<uint32_t>(errno)).c_str());
    // A USB printer is a character device. Anything else (a regular file, a
    // folder, a pipe) is refused before a byte is written to it.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
        ::close(fd);
        throw TmException("Unable to open USB device for writing: %s is not a character device "
                          "(a USB printer is one, such as /dev/usb/lp0)",
                          path.c_str());
    }
    handles_->write = fd;
    int readFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    CloseFd(handles_->read);
    handles_->read = readFd;
    if (readFd < 0) {
        CloseFd(handles_->write);
        throw TmException("Unable to open USB device for reading: %s: %s", path.c_str(),
                          SystemErrorText(static_cast<uint32_t>(errno)).c_str());
    }
}

void UsbPrinterComms::Close() {
    CloseFd(handles_->write);
    CloseFd(handles_->read);
}

// One request: waits at most timeoutMs for the device to take (or give) bytes.
// A device can report readiness and still take nothing (a tty with less room
// than asked for); the request then goes on waiting within its timeout.
uint64_t UsbPrinterComms::Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int ready = WaitFor(handles_->write, POLLOUT, RemainingMs(deadline));
        if (ready == 0)
            throw TmException("Unable to write data to USB device, timeout");
        if (ready < 0)
            throw TmException("Unable to write data to UsbPrint device");
        const ssize_t n = ::write(handles_->write, data, length);
        if (n > 0)
            return static_cast<uint64_t>(n);
        // A tty may take nothing and say so with 0 rather than EAGAIN.
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            throw TmException("Unable to write data to UsbPrint device");
        if (RemainingMs(deadline) == 0)
            throw TmException("Unable to write data to USB device, timeout");
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // readiness without room: don't spin
    }
}

uint64_t UsbPrinterComms::Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int ready = WaitFor(handles_->read, POLLIN, RemainingMs(deadline));
        if (ready == 0)
            throw TmException("Unable to read data from USB device, timeout");
        if (ready < 0)
            throw TmException("Unable to read data from USB device");
        const ssize_t n = ::read(handles_->read, buffer, length);
        if (n > 0)
            return static_cast<uint64_t>(n);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (RemainingMs(deadline) == 0)
                throw TmException("Unable to read data from USB device, timeout");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // End of file or an I/O error: the device has gone away.
        if (n == 0)
            throw TmException("Unable to read data from USB device: the device was closed");
        throw TmException("Unable to read data from USB device: %s",
                          SystemErrorText(static_cast<uint32_t>(errno)).c_str());
    }
}

} // namespace orva::common
