#include "zpl/command_pool.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

// Under the address sanitizer every command gets a heap block of its own, so
// that a command used after it was freed is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define TM7XX_POOL_COMMANDS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TM7XX_POOL_COMMANDS 0
#endif
#endif
#ifndef TM7XX_POOL_COMMANDS
#define TM7XX_POOL_COMMANDS 1
#endif

namespace TmZpl {

namespace {

constexpr std::size_t kSlab =
    64 * 1024; // size and alignment: a command finds its slab by its address
constexpr std::size_t kHeader = 64;
constexpr std::size_t kLargest = 4096; // bigger commands (there are none yet) go to the heap
// The allocating thread's hold on its current slab. It counts its commands
// there itself and settles the count when it moves on, so that carving a
// command costs no atomic operation; a slab is empty when the count reaches 0.
constexpr int64_t kOwnerHold = int64_t(1) << 48;

struct SlabHeader {
    std::atomic<int64_t> live;
};
static_assert(sizeof(SlabHeader) <= kHeader);

std::size_t RoundUp(std::size_t size) {
    return (size + 15) & ~std::size_t(15);
}

SlabHeader* HeaderOf(void* p) {
    return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlab - 1));
}

// The empty slabs kept for reuse. Never destroyed: commands held by static
// objects may be freed after every destructor of this file has run.
struct SlabCache {
    std::mutex mutex;
    std::vector<void*> slabs;
};
SlabCache& Cache() {
    static SlabCache* cache = new SlabCache;
    return *cache;
}

void* NewSlab() {
    SlabCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (!cache.slabs.empty()) {
            void* slab = cache.slabs.back();
            cache.slabs.pop_back();
            return slab;
        }
    }
    return ::operator new(kSlab, std::align_val_t(kSlab));
}

void RecycleSlab(SlabHeader* slab) {
    SlabCache& cache = Cache();
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.slabs.size() < kMostCachedCommandSlabs) {
            cache.slabs.push_back(slab);
            return;
        }
    }
    slab->~SlabHeader();
    ::operator delete(static_cast<void*>(slab), std::align_val_t(kSlab));
}

// Drops `count` from a slab's live count; whoever takes it to zero recycles it.
void Release(SlabHeader* slab, int64_t count) {
    if (slab->live.fetch_sub(count, std::memory_order_acq_rel) == count)
        RecycleSlab(slab);
}

// The slab a thread carves its commands from.
struct CurrentSlab {
    char* slab = nullptr;
    std::size_t used = 0;
    int64_t carved = 0;

    ~CurrentSlab() { Retire(); }
    void Retire() {
        if (slab != nullptr)
            Release(reinterpret_cast<SlabHeader*>(slab), kOwnerHold - carved);
        slab = nullptr;
    }
    void* Carve(std::size_t size) {
        if (slab == nullptr || used + size > kSlab) {
            char* next = static_cast<char*>(NewSlab());
            new (next) SlabHeader{kOwnerHold};
            Retire();
            slab = next;
            used = kHeader;
            carved = 0;
        }
        void* p = slab + used;
        used += size;
        ++carved;
        return p;
    }
};

// No debug record for it: in the Windows build (emulated TLS, CodeView) clang's
// record names a symbol that does not exist, and the link fails.
#if defined(__clang__)
__attribute__((nodebug))
#endif
thread_local CurrentSlab tCurrent;

} // namespace

void* AllocateCommand(std::size_t size) {
    if (!TM7XX_POOL_COMMANDS || size > kLargest)
        return ::operator new(size);
    return tCurrent.Carve(RoundUp(size));
}

void FreeCommand(void* p, std::size_t size) noexcept {
    if (p == nullptr)
        return;
    if (!TM7XX_POOL_COMMANDS || size > kLargest) {
        ::operator delete(p);
        return;
    }
    Release(HeaderOf(p), 1);
}

bool CommandsPooled() {
    return TM7XX_POOL_COMMANDS != 0;
}

std::size_t CachedCommandSlabs() {
    SlabCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.slabs.size();
}

} // namespace TmZpl
