// The firmware update: a firmware image written to a printer on a thread of its
// own while the caller shows the progress. Tape models are switched into their
// bootloader first.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "comms/printer_comms.h"
#include "comms/printer_endpoint.h"

namespace orva::common {

// Accepted image sizes: 0x10000 to 0x1000000 bytes inclusive.
inline constexpr uint64_t kFirmwareMinSize = 0x10000;
inline constexpr uint64_t kFirmwareMaxSize = 0x1000000;
// The last progress value is the image size plus this: the update has ended.
inline constexpr uint64_t kFirmwareEndMark = 777;
inline constexpr uint32_t kFirmwareFirstBlock = 128;
inline constexpr uint32_t kFirmwareBlock = 1024;
inline constexpr uint32_t kFirmwareHeaderPauseMs = 500;
inline constexpr uint32_t kBootloaderWaitMs = 5000;
// How long the caller waits for the thread once the end has been reported.
inline constexpr uint32_t kUpdaterThreadEndWaitMs = 2000;

// ESC R 04 03 00 00: restart into the bootloader.
inline constexpr std::array<uint8_t, 6> kBootloaderSwitchRequest{0x1B, 0x52, 0x04,
                                                                 0x03, 0x00, 0x00};

// The two tape models are the ones with a bootloader to switch to.
constexpr bool IsTapeModel(int model) {
    return model == 8 || model == 9;
}

// ESC R LL 01 00 F1; LL is the size plus 4 for images of at most 251 bytes.
std::array<uint8_t, 6> FirmwareHeaderRequest(uint64_t imageSize);

using FirmwareProgress = std::function<void(uint64_t)>;
// Asked between the steps of an update (and while it waits for the bootloader):
// true stops it there. Once the last block is written the update finishes.
using FirmwareStopRequest = std::function<bool()>;

// An update stopped on request before its end; the message says where.
class FirmwareStopped : public Exception {
  public:
    using Exception::Exception;
};

// The thread's work, usable on its own: throws on failure. `comms` is open;
// it is reopened while waiting for the bootloader and closed at the end. The
// clock measures the pauses (the transport keeps its own for the budgets).
void UpdateFirmware(IPrinterComms& comms, const uint8_t* image, uint64_t size, bool checkBootloader,
                    const FirmwareProgress& progress, IClock& clock = SystemClock(),
                    const FirmwareStopRequest& stop = {});
// As the product calls it: a USB transport for the model and path.
void UpdateFirmware(int model, const std::wstring& devicePath, const uint8_t* image, uint64_t size,
                    bool checkBootloader, const FirmwareProgress& progress,
                    const FirmwareStopRequest& stop = {});

// Returns once the reopened printer answers in bootloader mode; throws when it
// answers in application mode or not at all within timeoutMs.
void WaitForBootloader(IPrinterComms& comms, uint32_t timeoutMs, IClock& clock = SystemClock(),
                       const FirmwareStopRequest& stop = {});

class FirmwareUpdater {
  public:
    using Callback = bool (*)(uint64_t progress, void* context);

    // Throws Exception "Unsupported model" for a model outside the model table.
    // The update holds the printer lock for lockKey (the printer's display name;
    // empty: the device path) for its whole conversation.
    FirmwareUpdater(int model, std::wstring devicePath, std::wstring lockKey = {});
    // The command-line tool may also reach a printer (or the simulator) on TCP.
    explicit FirmwareUpdater(const PrinterEndpoint& endpoint);
    // Waits for a running update: the image must outlive the thread.
    ~FirmwareUpdater();
    FirmwareUpdater(const FirmwareUpdater&) = delete;
    FirmwareUpdater& operator=(const FirmwareUpdater&) = delete;

    // Starts the updater thread and returns at once. The thread first takes the
    // printer lock (waiting as a sender does); a printer busy with another
    // conversation ends the update with that error. Throws Exception when an
    // update runs, the image is null or of the wrong size, or the thread
    // cannot start. The image belongs to the caller and must stay unchanged
    // until the thread has ended.
    void StartUpdate(const uint8_t* image, uint64_t size, bool checkBootloader, Callback callback,
                     void* context);
    bool IsRunning() const;
    // Asks a running update to stop at its next step (see FirmwareStopRequest);
    // it then ends with errorText() saying where it stopped and stopped() true.
    void RequestStop() { stopRequested_ = true; }
    bool stopped() const { return stopped_; }
    // Waits at most timeoutMs for the thread to end; true (and the thread
    // joined) when it has.
    bool WaitForEnd(uint32_t timeoutMs = kUpdaterThreadEndWaitMs);

    // Read once the thread has ended.
    uint32_t errorCode() const { return errorCode_; }
    const std::wstring& errorText() const { return errorText_; }
    uint64_t progress() const { return progress_.load(); }
    int model() const { return endpoint_.model; }
    const std::wstring& devicePath() const { return endpoint_.address; }
    bool checkBootloader() const { return checkBootloader_; }

  private:
    void Run();

    PrinterEndpoint endpoint_;
    const uint8_t* image_ = nullptr;
    uint64_t size_ = 0;
    Callback callback_ = nullptr;
    void* context_ = nullptr;
    bool checkBootloader_ = true;
    uint32_t errorCode_ = 0;
    std::wstring errorText_;
    std::atomic<uint64_t> progress_{0};
    std::atomic<bool> stopRequested_{false};
    bool stopped_ = false;

    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
};

namespace detail {
// The per-thread crash handlers of the updater thread (Windows); nothing
// elsewhere. Restore takes what Install returned.
void* InstallUpdaterCrashHandlers();
void RestoreUpdaterCrashHandlers(void* record);
} // namespace detail

} // namespace orva::common
