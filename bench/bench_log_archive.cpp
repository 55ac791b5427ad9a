// The log archive of a folder of 200 files, 200 MiB of driver-style text, at
// the zlib levels worth considering. The figure that matters is bytes/s of log
// text on one core; the archive's size is reported beside it. (Peak memory of
// the whole command: tools/bench_logs_save.py.)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/file_path.h"
#include "logging/log_folder.h"

using namespace orva;
namespace fs = std::filesystem;

namespace {

// Lines as the driver writes them: time stamps, thread ids, component names,
// job numbers, byte counts and hex status words that change from line to line.
void WriteLogFile(const fs::path& path, size_t bytes, std::mt19937& random) {
    static const char* kComponents[] = {"TmPort", "TmJob", "ZplGen", "OplBuild", "UsbIo", "Spool"};
    static const char* kEvents[] = {"write chunk", "read status", "lock printer", "unlock printer",
                                    "render band", "send IPH", "wait ready", "page end"};
    auto next = [&random] { return static_cast<unsigned>(random()); };
    std::string text;
    text.reserve(bytes + 256);
    unsigned ms = next() % 1000, second = 0;
    while (text.size() < bytes) {
        ms += next() % 37;
        second += ms / 1000;
        ms %= 1000;
        char line[256];
        const int n = std::snprintf(
            line, sizeof line,
            "2026-12-17 04:%02u:%02u.%03u [%05u] %-8s %s: job=%u chunk=%u bytes=%u status=0x%08X\n",
            second / 60 % 60, second % 60, ms, 4000 + next() % 64, kComponents[next() % 6],
            kEvents[next() % 8], next() % 5000, next() % 400, next() % 65536, next() & 0xFFFF);
        text.append(line, static_cast<size_t>(n));
    }
    text.resize(bytes);
    std::ofstream(path, std::ios::binary) << text;
}

const fs::path& LogFolder() {
    static const fs::path folder = [] {
        const fs::path root = fs::temp_directory_path() / "tm7xx-bench-logs" / "ORVA";
        std::mt19937 random(17);
        if (!fs::exists(root / "sub9" / "log-199.log")) {
            for (int i = 0; i < 200; ++i) {
                const fs::path dir = root / ("sub" + std::to_string(i / 20));
                fs::create_directories(dir);
                WriteLogFile(dir / ("log-" + std::to_string(i) + ".log"), 1 << 20, random);
            }
        }
        return root;
    }();
    return folder;
}

void BM_LogArchive200MiB(benchmark::State& state) {
    const fs::path& root = LogFolder();
    const fs::path target = root.parent_path() / "bench.zip";
    ArchiveResult result;
    for (auto _ : state) {
        result = ExportLogArchive(common::FromFsPath(root), common::FromFsPath(target),
                                  static_cast<int>(state.range(0)));
        if (!result.ok)
            state.SkipWithError(result.error.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * result.bytesIn));
    state.counters["ratio"] = result.archiveBytes ? double(result.bytesIn) / result.archiveBytes : 0;
    state.counters["files"] = double(result.files);
}

} // namespace

BENCHMARK(BM_LogArchive200MiB)->Arg(1)->Arg(2)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(1);
