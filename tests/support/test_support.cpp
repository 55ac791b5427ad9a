/*
 * Implements the shared test helpers: reading back captured output, a scripted transport that
 * moves a fake clock, unique names and temporary folders, and readers for the jobs the simulator
 * saves. In ScriptedComms each Write adds to a count of unanswered requests. When replies follow
 * requests, a Read may start the front queued reply only by using up one of those writes. Once
 * started, that reply is served across later reads until it is empty.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "common/file_path.h"
#include "common/text.h"

namespace orva::test {

std::string ReadAll(std::FILE* f) {
    // Reading starts at the beginning whatever the current position, and the stream is closed
    // afterwards, so f must not be used after this call.
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}


std::vector<std::wstring> RecordingLogger::texts() const {
    std::vector<std::wstring> out;
    for (const LogRow& r : rows())
        out.push_back(r.text);
    return out;
}

uint64_t ScriptedComms::Write(const uint8_t* data, uint64_t length, uint32_t timeoutMs) {
    writeRequests.push_back({length, timeoutMs});
    clock_.now += msPerRequest;
    ++asked_;
    // maxWrite makes short writes: with length 10 and maxWrite 4, only 4 bytes are kept and 4 is
    // returned, so the caller has to write the rest again.
    const uint64_t n = std::min(length, maxWrite);
    written.insert(written.end(), data, data + n);
    return n;
}

uint64_t ScriptedComms::Read(uint8_t* buffer, uint64_t length, uint32_t timeoutMs) {
    readRequests.push_back({length, timeoutMs});
    clock_.now += msPerRequest;
    if (reads_.empty()) {
        if (repliesFollowRequests)
            clock_.now += timeoutMs; // a real request waits out its time-out
        return 0;
    }
    // A reply that has already started (inReply_) goes on without another write; only a new reply
    // needs an unanswered write.
    if (repliesFollowRequests && !inReply_) {
        if (asked_ == 0) {
            clock_.now += timeoutMs; // nobody asked: nothing comes
            return 0;
        }
        --asked_;
        inReply_ = true;
    }
    std::vector<uint8_t>& next = reads_.front();
    const uint64_t n = std::min<uint64_t>(length, next.size());
    std::memcpy(buffer, next.data(), n);
    // Unread bytes stay at the front: a 6-byte queued reply read with length 4 gives 4 now and 2
    // on the next read.
    next.erase(next.begin(), next.begin() + static_cast<ptrdiff_t>(n));
    if (next.empty()) {
        reads_.pop_front();
        inReply_ = false;
    }
    return n;
}

std::string UniqueName(const std::string& prefix) {
    static std::atomic<uint32_t> counter{0};
    std::random_device rd;
    // The random number keeps test processes apart; the counter keeps calls within one process
    // apart.
    return prefix + "-" + std::to_string(rd()) + "-" + std::to_string(++counter);
}

TempDir::TempDir() {
    path_ = std::filesystem::temp_directory_path() / UniqueName("tm7xx-test");
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload means a failed removal does not throw from the destructor.
    std::filesystem::remove_all(path_, ec);
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::vector<uint8_t>> SavedJobs(const std::filesystem::path& folder) {
    std::vector<std::vector<uint8_t>> out;
    // Jobs are numbered from 1 with four digits, and the first missing number ends the list.
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "job-%04d.opl", n);
        const std::filesystem::path file = folder / name;
        if (!std::filesystem::exists(file))
            return out;
        out.push_back(ReadFileBytes(file));
    }
}

bool WaitForSavedJobs(const std::filesystem::path& folder, size_t count, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 50 ms in real time; the last check runs after the deadline as well, so a job
    // saved during the final sleep still counts.
    while (SavedJobs(folder).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return SavedJobs(folder).size() >= count;
}

std::wstring WidePath(const std::filesystem::path& path) { return common::FromFsPath(path); }

} // namespace orva::test
