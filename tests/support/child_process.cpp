/*
 * Holds the platform-neutral parts of running child processes: reading back a child's captured
 * output, running a program to its end with a time limit, and polling for a file that a child
 * writes. RunChild puts the output file in a temporary directory and reads it before that
 * directory goes away.
 */
#include "tests/support/child_process.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"

namespace orva::test {

std::string ChildProcess::Output() const {
    std::ifstream in(output_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     uint32_t timeoutMs) {
    TempDir dir;
    ChildProcess child(program, args, dir / "output.txt");
    // On a timeout the child is killed first, so the output read next holds all it wrote; the exit
    // code is then -1.
    if (!child.Wait(timeoutMs)) {
        child.Kill();
        return {-1, child.Output()};
    }
    return {child.ExitCode(), child.Output()};
}

bool WaitForFile(const std::filesystem::path& path, uint32_t timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        // With an error code, file_size returns the all-ones value on failure, which is above
        // zero, so ec must be checked too.
        if (std::filesystem::file_size(path, ec) > 0 && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace orva::test
