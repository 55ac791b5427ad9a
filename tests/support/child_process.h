// Starting the project's own programs as child processes in tests, with their
// output (stdout and stderr together) captured in a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orva::test {

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& outputFile);
    ~ChildProcess(); // kills a child that is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True when the child ended within timeoutMs.
    bool Wait(uint32_t timeoutMs);
    int ExitCode() const { return exitCode_; }
    std::string Output() const;
    void Kill();
    // Ctrl+C for the child (SIGINT); false where that cannot be sent (Windows).
    bool Interrupt();

private:
    intptr_t handle_ = -1;
    int exitCode_ = -1;
    bool done_ = false;
    std::filesystem::path output_;
};

struct ChildResult {
    int exitCode;
    std::string output;
};

// Runs a program to its end (at most timeoutMs; killed after that, exit -1).
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     uint32_t timeoutMs = 60000);

// Waits until a file exists and is not empty (a child's "ready" signal).
bool WaitForFile(const std::filesystem::path& path, uint32_t timeoutMs);

} // namespace orva::test
