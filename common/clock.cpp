/*
 * Provides the process-wide clock: a steady-clock IClock created once as a function-local static
 * and handed out by reference.
 */
#include "common/clock.h"

#include <chrono>
#include <thread>

namespace orva::common {

namespace {
class SteadyClock final : public IClock {
public:
    uint64_t NowMs() override {
        using namespace std::chrono;
        // These are milliseconds since the steady clock's own epoch, which has no link to calendar
        // time.
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};
} // namespace

IClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

} // namespace orva::common
