// Byte transports to one printer, with time budgets. Every printer conversation
// opens its own transport and closes it when it ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/exception.h"

namespace orva::common {

class IPrinterComms {
public:
    IPrinterComms(int model, std::wstring address) : model(model), address(std::move(address)) {}
    IPrinterComms(const IPrinterComms&) = delete;
    IPrinterComms& operator=(const IPrinterComms&) = delete;
    virtual ~IPrinterComms() = default;

    // Size of read-ahead reads; 0 when the transport offers no read-ahead.
    virtual unsigned ReadBlockSize() const = 0;
    virtual void Open() = 0;
    virtual void Close() = 0;
    void Reopen() {
        Close();
        Open();
    }
    // One request each; the timeout bounds that request.
    virtual uint64_t Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) = 0;
    virtual uint64_t Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) = 0;

    // Helpers; every budget is the whole time the helper may take.
    uint64_t WriteSome(const uint8_t* data, uint64_t length, uint32_t budgetMs);
    uint64_t WriteAll(const uint8_t* data, uint64_t length, uint32_t budgetMs);
    void WriteBuffer(const std::vector<uint8_t>& data, uint32_t budgetMs);
    uint64_t ReadAll(uint8_t* buffer, uint64_t length, uint32_t budgetMs);
    void ReadExact(uint8_t* buffer, uint64_t length, uint32_t budgetMs);
    std::vector<uint8_t> ReadBytes(uint64_t length, uint32_t budgetMs);
    unsigned SetBufferedRead(bool on);

    bool bufferedMode() const { return bufferedMode_; }
    uint64_t bufferedCount() const { return bufferedCount_; }

    // The clock that measures the budgets (the system's monotonic clock unless a
    // test hands in its own).
    void SetClock(IClock& clock) { clock_ = &clock; }
    IClock& clock() const { return *clock_; }

    const int model;
    const std::wstring address;

private:
    uint64_t TakeBuffered(uint8_t* out, uint64_t wanted);

    std::vector<uint8_t> readAhead_;
    uint64_t bufferedCount_ = 0;
    bool bufferedMode_ = false;
    IClock* clock_ = &SystemClock();
};

// USB print-class interface (Windows: overlapped I/O on the interface path;
// POSIX: a character device such as /dev/usb/lp0, or a pty standing in for it).
class UsbPrinterComms final : public IPrinterComms {
public:
    UsbPrinterComms(int model, std::wstring address, bool open = true);
    ~UsbPrinterComms() override;

    unsigned ReadBlockSize() const override { return 4096; }
    void Open() override;
    void Close() override;
    uint64_t Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) override;
    uint64_t Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) override;

    bool IsOpen() const;

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// The printer's raw printing port over TCP. The address is a numeric IPv4 or
// IPv6 address (with an optional "%scope") or a host name; connecting takes at
// most the connect timeout. Close throws TmException when the printer reset the
// connection or left bytes unacknowledged (the socket is closed all the same).
class TcpPrinterComms final : public IPrinterComms {
public:
    static constexpr uint16_t kDefaultPort = 9100;
    // As long as a job's write may take.
    static constexpr uint32_t kDefaultConnectTimeoutMs = 10000;

    TcpPrinterComms(int model, std::wstring address, bool open = true,
                    uint16_t port = kDefaultPort);
    ~TcpPrinterComms() override;

    unsigned ReadBlockSize() const override { return 0; }
    void Open() override;
    void Close() override;
    uint64_t Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) override;
    uint64_t Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) override;

    bool IsOpen() const;
    uint16_t port() const { return port_; }
    // For the next Open.
    void SetConnectTimeout(uint32_t timeoutMs) { connectTimeoutMs_ = timeoutMs; }

private:
    // Bytes still unacknowledged once the wait is over (-1: the system does not tell).
    int64_t WaitForAcknowledgement(intptr_t s);

    uint16_t port_;
    uint32_t connectTimeoutMs_ = kDefaultConnectTimeoutMs;
    intptr_t socket_;
    bool started_ = false;
};

} // namespace orva::common
