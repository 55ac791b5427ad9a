/*
 * Starts a child with posix_spawn, its stdout going to the output file and its stderr onto that
 * too, then polls waitpid until it ends. handle_ holds the pid, and done_ marks a child that was
 * reaped or never started, so Wait, Kill and the destructor do nothing for it.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/child_process.h"

// Gives the child the test process's own environment.
extern char** environ;

namespace orva::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& outputFile)
    : output_(outputFile) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must live until posix_spawn returns.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Runs after the open of descriptor 1, so stderr shares that same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0)
        handle_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn counts as done, so Wait returns true at once and ExitCode stays -1.
    if (handle_ < 0)
        done_ = true;
}

ChildProcess::~ChildProcess() {
    if (!done_)
        Kill();
}

bool ChildProcess::Wait(uint32_t timeoutMs) {
    if (done_)
        return true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // WNOHANG keeps the loop free to check the deadline, polling every 5 ms.
        pid_t r = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
        if (r == static_cast<pid_t>(handle_)) {
            done_ = true;
            // A child that calls exit(3) gives 3; one ended by a signal gives -1.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChildProcess::Interrupt() {
    // Only sends the signal; Wait must still reap the child.
    return !done_ && ::kill(static_cast<pid_t>(handle_), SIGINT) == 0;
}

void ChildProcess::Kill() {
    if (done_)
        return;
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
    int status = 0;
    // The blocking wait reaps the killed child so no zombie is left.
    waitpid(static_cast<pid_t>(handle_), &status, 0);
    done_ = true;
    exitCode_ = -1;
}

} // namespace orva::test
