#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zpl/command_pool.h"
#include "zpl/commands.h"
#include "zpl/tokenizer.h"

using namespace TmZpl;

namespace {
// Field origins and field data, enough of them to fill many slabs; each
// origin's x is its index, so a command that shares memory with another reads
// back the wrong x.
std::string ManyFields(int count) {
    std::string zpl = "^XA";
    for (int i = 0; i < count; ++i)
        zpl += fmt::format("^FO{},7^FDfield number {} with some text^FS", i, i);
    return zpl + "^XZ";
}

std::vector<std::unique_ptr<ZplCommand>> Build(const std::string& zpl) {
    std::vector<std::unique_ptr<ZplCommand>> commands;
    for (const ZplToken& t : Tokenize(zpl))
        commands.push_back(MakeZplCommand(t));
    return commands;
}

// Every field origin holds its own x and every command is 16-byte aligned.
void ExpectIntact(const std::vector<std::unique_ptr<ZplCommand>>& commands, int count) {
    int seen = 0;
    for (const auto& c : commands) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.get()) % 16, 0u);
        if (auto* fo = dynamic_cast<const ZplFieldOriginCmd*>(c.get())) {
            ASSERT_TRUE(fo->x.has_value());
            EXPECT_EQ(*fo->x, seen) << "field origin " << seen;
            ++seen;
        }
    }
    EXPECT_EQ(seen, count);
}
} // namespace

// Commands built one after another keep their own memory, also when some are
// freed in between and the freed memory is handed out again.
TEST(CommandPoolTest, CommandsKeepTheirOwnMemory) {
    constexpr int kFields = 30000; // about 90,000 commands: many slabs
    auto first = Build(ManyFields(kFields));
    ExpectIntact(first, kFields);
    // Free every other command, then build a second list beside the survivors.
    for (size_t i = 0; i < first.size(); i += 2)
        first[i].reset();
    auto second = Build(ManyFields(kFields));
    ExpectIntact(second, kFields);
    for (size_t i = 1; i < first.size(); i += 2) {
        if (auto* fo = dynamic_cast<const ZplFieldOriginCmd*>(first[i].get())) {
            EXPECT_EQ(*fo->x, static_cast<int>(i / 3)) << i;
        }
    }
}

// A list built on one thread may be freed on another, and that thread's
// commands and the builder's later ones are sound.
TEST(CommandPoolTest, CommandsFreedOnAnotherThread) {
    constexpr int kFields = 20000;
    std::vector<std::unique_ptr<ZplCommand>> built;
    std::thread builder([&] {
        built = Build(ManyFields(kFields));
        ExpectIntact(built, kFields);
    });
    builder.join(); // the builder's thread has ended with its slab still in use
    built.clear();
    auto again = Build(ManyFields(kFields));
    ExpectIntact(again, kFields);

    std::vector<std::unique_ptr<ZplCommand>> fromMain = Build(ManyFields(kFields));
    std::thread freer([&] { fromMain.clear(); });
    freer.join();
    ExpectIntact(again, kFields);
}

// Empty slabs are kept for the next file, up to a bound.
TEST(CommandPoolTest, KeepsEmptySlabsUpToABound) {
    if (!CommandsPooled())
        GTEST_SKIP() << "commands are heap blocks in the sanitizer builds";
    std::vector<void*> blocks;
    const size_t perSlab = 64 * 1024 / 48;
    for (size_t i = 0; i < (kMostCachedCommandSlabs + 8) * perSlab; ++i) // more slabs than are kept
        blocks.push_back(AllocateCommand(48));
    for (void* p : blocks)
        FreeCommand(p, 48);
    EXPECT_EQ(CachedCommandSlabs(), kMostCachedCommandSlabs);
}
