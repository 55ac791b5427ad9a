/*
 * Sends a firmware image to a printer, either over a given transport or from a background updater
 * thread. The core UpdateFirmware can first switch a tape model into its bootloader. It then
 * writes a header request and the first block, checks a three-byte acknowledgement, streams the
 * rest in blocks and checks a final acknowledgement before closing. Progress and stop requests
 * come through callbacks checked between steps, and a stop throws FirmwareStopped. FirmwareUpdater
 * runs that sequence on its own thread under a PrinterSync lock, records the error text and code,
 * and wakes waiters through a mutex-guarded running flag and condition variable.
 */
#include "comms/firmware_update.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/model_table.h"
#include "common/text.h"
#include "comms/printer_protocol.h"
#include "comms/printer_status.h"
#include "comms/printer_sync.h"

namespace orva::common {

namespace {
constexpr uint32_t kSwitchBudgetMs = 1000;
constexpr uint32_t kWriteBudgetMs = 10000;
constexpr uint32_t kFinalAckBudgetMs = 15000;
constexpr uint32_t kBootloaderRetryMs = 200;
// Images up to this size put their length plus 4 into the header; larger ones put 0 there.
constexpr uint32_t kSmallImageLimit = 251;

// A request written within a budget; a short count is a failure of its own.
void WriteRequest(IPrinterComms& comms, const uint8_t* data, uint64_t length, uint32_t budgetMs) {
    // WriteSome may return fewer bytes than asked when the budget runs out, so the count is
    // checked and a short write throws with both numbers.
    const uint64_t written = comms.WriteSome(data, length, budgetMs);
    if (written < length)
        throw TmException("Failed to write %llu bytes (%llu written)", static_cast<unsigned long long>(length),
                          static_cast<unsigned long long>(written));
}

void Report(const FirmwareProgress& progress, uint64_t value) {
    // The progress callback is optional; an empty one is skipped.
    if (progress)
        progress(value);
}

PrinterEndpoint UsbEndpoint(int model, std::wstring path, std::wstring lockKey) {
    PrinterEndpoint e;
    e.model = model;
    e.address = std::move(path);
    // With no lock key given, the device path itself serves as the key, so updates to the same
    // path exclude each other.
    e.lockKey = lockKey.empty() ? e.address : std::move(lockKey);
    return e;
}
} // namespace

std::array<uint8_t, 6> FirmwareHeaderRequest(uint64_t imageSize) {
    // Example: a 100-byte image gives 104 here, and a 252-byte image gives 0.
    const uint8_t ll = imageSize <= kSmallImageLimit ? static_cast<uint8_t>(imageSize + 4) : 0;
    return {0x1B, 0x52, ll, 0x01, 0x00, 0xF1};
}

namespace {
void StopIfAsked(const FirmwareStopRequest& stop, const char* where) {
    // The stop callback is optional; the "where" text is appended to the message so the caller
    // learns how far the printer was changed.
    if (stop && stop())
        throw FirmwareStopped(std::string("The update was stopped ") + where);
}
} // namespace

void WaitForBootloader(IPrinterComms& comms, uint32_t timeoutMs, IClock& clock,
                       const FirmwareStopRequest& stop) {
    const uint64_t start = clock.NowMs();
    bool answered = false;
    FirmwareMode mode = FirmwareMode::None;
    // Attempts repeat until timeoutMs has passed on the injected clock, so tests can drive the
    // timing without real sleeps.
    while (clock.NowMs() - start < timeoutMs) {
        StopIfAsked(stop, "while the printer restarted into its bootloader, before any byte of "
                          "the image");
        try {
            // The printer restarts and enumerates again: the old channel is gone.
            comms.Reopen();
            WriteRequest(comms, kFirmwareVersionRequest.data(), kFirmwareVersionRequest.size(),
                         kWriteBudgetMs);
            std::array<uint8_t, kFirmwareVersionReplyLength> reply{};
            comms.ReadAll(reply.data(), reply.size(), kWriteBudgetMs);
            mode = FirmwareModeOf(reply.data());
            answered = true;
            break; // the first complete answer decides
        } catch (const Exception&) {
            // Any failed attempt (reopen, short write or incomplete reply) waits
            // kBootloaderRetryMs and tries again; with a 5000 ms budget that allows roughly 25
            // attempts if each one fails at once.
            clock.SleepMs(kBootloaderRetryMs);
        }
    }
    // Only a reply that reads as Bootloader succeeds; an Application reply throws at once, and any
    // other mode or no reply at all is reported as the printer not appearing.
    if (answered && mode == FirmwareMode::Bootloader)
        return;
    if (answered && mode == FirmwareMode::Application)
        throw Exception("Device did not switch to the BL mode, senpai!");
    throw Exception("Printer did not appear within expected time interval. Aborting...");
}

void UpdateFirmware(IPrinterComms& comms, const uint8_t* image, uint64_t size, bool checkBootloader,
                    const FirmwareProgress& progress, IClock& clock,
                    const FirmwareStopRequest& stop) {
    // Checked first because the first block is always kFirmwareFirstBlock bytes long, and the loop
    // below needs at least one byte after it.
    if (size <= kFirmwareFirstBlock)
        throw Exception(1462, "Binary size too small");
    if (IsTapeModel(comms.model) && checkBootloader) {
        // The switch request is sent only to a ready printer, and stopping is still possible here
        // because nothing has been changed yet.
        WaitUntilReady(comms, kReadyAttempts, kReadyDelayMs);
        StopIfAsked(stop,
                    "before the printer was switched into its bootloader; it was not changed");
        WriteRequest(comms, kBootloaderSwitchRequest.data(), kBootloaderSwitchRequest.size(),
                     kSwitchBudgetMs);
        WaitForBootloader(comms, kBootloaderWaitMs, clock, stop);
    }
    StopIfAsked(stop, "before any byte of the image was sent");
    const auto header = FirmwareHeaderRequest(size);
    WriteRequest(comms, header.data(), header.size(), kWriteBudgetMs);
    // Progress values count image bytes sent, starting from 0 once the header is out.
    Report(progress, 0);
    // The printer prepares its flash before it takes the first block.
    clock.SleepMs(kFirmwareHeaderPauseMs);

    WriteRequest(comms, image, kFirmwareFirstBlock, kWriteBudgetMs);
    Report(progress, kFirmwareFirstBlock);
    // The printer acknowledges the header and first block together: 0x1B 0x72 followed by a status
    // byte, where any nonzero status is an error code.
    const std::vector<uint8_t> ack = comms.ReadBytes(3, kWriteBudgetMs);
    if (ack[0] != 0x1B || ack[1] != 0x72)
        throw Exception(13, "Incorrect response after sending the header");
    if (ack[2] != 0)
        throw Exception(13, fmt::format("Sending header/128 returned error: {}", ack[2]));

    for (uint64_t at = kFirmwareFirstBlock; at < size;) {
        // Stop is checked before each block, so a stop leaves a partial image and the message
        // records how many bytes went out.
        if (stop && stop())
            throw FirmwareStopped(fmt::format("The update was stopped after {} of the image's {} "
                                              "bytes",
                                              at, size));
        // Every block but the last is kFirmwareBlock bytes; the last one takes whatever remains of
        // size - at.
        const uint64_t block = std::min<uint64_t>(kFirmwareBlock, size - at);
        WriteRequest(comms, image + at, block, kWriteBudgetMs);
        at += block;
        Report(progress, at);
    }
    // The final acknowledgement gets a longer budget than the per-block writes, as the printer
    // finishes writing its flash before it answers.
    const std::vector<uint8_t> done = comms.ReadBytes(3, kFinalAckBudgetMs);
    if (done[0] != 0x1B || done[1] != 0x72)
        throw Exception(29, "Incorrect response after sending the firmware");
    if (done[2] != 0)
        throw Exception(29, fmt::format("Sending firmware returned error: {}", done[2]));
    // Progress past size signals the end; failures in Run report the same value, so a callback
    // sees an end mark however the update finishes.
    Report(progress, size + kFirmwareEndMark);
    // The channel is closed only on success; when an exception is thrown it is left to its owner.
    comms.Close();
}

void UpdateFirmware(int model, const std::wstring& devicePath, const uint8_t* image, uint64_t size,
                    bool checkBootloader, const FirmwareProgress& progress,
                    const FirmwareStopRequest& stop) {
    // Checked again before the channel is opened, so a too-small image never opens the device.
    if (size <= kFirmwareFirstBlock)
        throw Exception(1462, "Binary size too small");
    // Through OpenPrinterComms, so that a conversation trace sees it too.
    const auto comms = OpenPrinterComms(UsbEndpoint(model, devicePath, {}));
    UpdateFirmware(*comms, image, size, checkBootloader, progress, SystemClock(), stop);
}

FirmwareUpdater::FirmwareUpdater(int model, std::wstring devicePath, std::wstring lockKey)
    : FirmwareUpdater(UsbEndpoint(model, std::move(devicePath), std::move(lockKey))) {}

FirmwareUpdater::FirmwareUpdater(const PrinterEndpoint& endpoint) : endpoint_(endpoint) {
    if (FindModel(endpoint.model) == nullptr)
        throw Exception("Unsupported model");
}

FirmwareUpdater::~FirmwareUpdater() {
    // Destruction blocks until a running update's thread ends, so the image passed to StartUpdate
    // must stay valid until then.
    if (thread_.joinable())
        thread_.join();
}

bool FirmwareUpdater::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool FirmwareUpdater::WaitForEnd(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false if the update is still running when the time runs out; the thread is joined
    // only after running_ has been seen false.
    if (!ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !running_; }))
        return false;
    // The mutex is released before join so that no lock is held while waiting for the thread to
    // finish.
    lock.unlock();
    if (thread_.joinable())
        thread_.join();
    return true;
}

void FirmwareUpdater::StartUpdate(const uint8_t* image, uint64_t size, bool checkBootloader,
                                  Callback callback, void* context) {
    if (IsRunning())
        throw Exception("Update has been started already");
    if (image == nullptr || size < kFirmwareMinSize || size > kFirmwareMaxSize)
        throw Exception("FW binary is probably incorrect");
    // The earlier update's thread has ended; only its handle is left.
    if (thread_.joinable())
        thread_.join();
    // These fields are written before the thread is created, and creating a thread makes them
    // visible to Run.
    image_ = image;
    size_ = size;
    callback_ = callback;
    context_ = context;
    errorText_.clear();
    errorCode_ = 0;
    stopRequested_ = false;
    stopped_ = false;
    checkBootloader_ = checkBootloader;
    progress_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // running_ is set under the mutex before the thread starts, so IsRunning and WaitForEnd
        // already see the update as running.
        running_ = true;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        // If the thread cannot be created, running_ is reset so that a later StartUpdate is not
        // refused.
        running_ = false;
        throw Exception(fmt::format("Failed to start update thread ({})", e.code().value()));
    }
}

void FirmwareUpdater::Run() {
    // ---- Per-thread crash handlers: a crash on this thread still writes a dump.
    void* handlers = detail::InstallUpdaterCrashHandlers();
    const FirmwareProgress progress = [this](uint64_t value) {
        // The latest value is stored atomically so that it can be read while the update runs, and
        // it is then passed to the user callback.
        progress_.store(value);
        if (callback_)
            callback_(value, context_);
    };
    const FirmwareStopRequest stop = [this] { return stopRequested_.load(); };
    try {
        // Held across the bootloader switch and the reconnect too: no other
        // conversation may write into the image.
        PrinterSync lock(endpoint_.lockKey, kLockTimeoutMs);
        // A zero TCP port means a USB device, which is opened from the model and device path; any
        // other port opens the endpoint itself.
        if (endpoint_.tcpPort == 0) {
            UpdateFirmware(endpoint_.model, endpoint_.address, image_, size_, checkBootloader_,
                           progress, stop);
        } else {
            auto comms = OpenPrinterComms(endpoint_);
            UpdateFirmware(*comms, image_, size_, checkBootloader_, progress, SystemClock(), stop);
        }
    } catch (const FirmwareStopped& e) {
        // A stop sets stopped_ and leaves errorCode_ at the 0 set by StartUpdate.
        stopped_ = true;
        errorText_ = FromUtf8(e.what());
        if (callback_)
            callback_(size_ + kFirmwareEndMark, context_);
    } catch (const Exception& e) {
        errorCode_ = e.code();
        errorText_ = FromUtf8(e.what());
        if (callback_)
            callback_(size_ + kFirmwareEndMark, context_);
    } catch (const std::exception& e) {
        errorCode_ = static_cast<uint32_t>(errno);
        errorText_ = FromUtf8(e.what());
        if (callback_)
            callback_(size_ + kFirmwareEndMark, context_);
    }
    // Reached after any failure derived from std::exception has been caught, so the handlers are
    // restored before the update is marked as ended.
    detail::RestoreUpdaterCrashHandlers(handlers);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    // Waiters are woken only after running_ is false, which is what the predicate in WaitForEnd
    // tests.
    ended_.notify_all();
}

} // namespace orva::common
