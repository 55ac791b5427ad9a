// The one clock behind every time budget (transport helpers, readiness polls,
// lock retries). Tests hand in a fake so budgets are exact and fast.
#pragma once

#include <cstdint>

namespace orva::common {

class IClock {
public:
    virtual ~IClock() = default;
    // Monotonic time in whole milliseconds.
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// The process-wide monotonic clock.
IClock& SystemClock();

} // namespace orva::common
