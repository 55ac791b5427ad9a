/*
 * Implements PrinterSync on POSIX as an exclusive flock on a per-key file in a shared folder. The
 * constructor picks the folder from the environment and makes it when missing. It opens or creates
 * the file named from the key, then tries a non-blocking lock every 10 ms until it succeeds or the
 * timeout passes. The open descriptor is the handle, and Release unlocks and closes it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/exception.h"
#include "common/text.h"
#include "comms/printer_sync.h"

namespace orva {

namespace {
// The last sleep is shortened to the time left, so the wait does not run much past timeoutMs.
constexpr uint32_t kRetryMs = 10;
constexpr size_t kMaxNameBytes = 200;

bool IsSafe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// The lock folder, made when missing; throws naming it when it cannot be.
void MakeFolder(const std::string& folder) {
    // 01777 is world-writable with the sticky bit; chmod repeats it because mkdir's mode is
    // reduced by the umask.
    if (::mkdir(folder.c_str(), 01777) == 0) {
        ::chmod(folder.c_str(), 01777); // every user's processes share the lock files
        return;
    }
    const int error = errno;
    struct stat info {};
    // An existing directory is used as it is, without changing its mode; an existing non-directory
    // fails.
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw common::Exception(static_cast<uint32_t>(error),
                            fmt::format("Cannot make the printer lock folder {}: {}", folder,
                                        error == EEXIST ? "a file of that name is in the way"
                                                        : common::SystemErrorText(error)));
}
} // namespace

std::string PrinterSync::LockFolder() {
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("TM7XX_LOCK_DIR"); dir && *dir)
        return dir;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/tm7xx";
    return "/tmp/tm7xx-locks";
}

std::string PrinterSync::LockFileName(std::wstring_view key) {
    // Every byte outside [A-Za-z0-9._-] is percent-encoded, so no key can name a
    // folder, a parent or a hidden file: the name always starts "Global%5C".
    const std::string utf8 = common::ToUtf8(ObjectName(key));
    std::string name;
    for (unsigned char c : utf8) {
        if (IsSafe(c))
            name.push_back(static_cast<char>(c));
        else
            name += fmt::format("%{:02X}", c);
    }
    // A longer name keeps its first 183 bytes, then "~" and a 16-hex-digit hash of the whole UTF-8
    // name, which makes exactly 200 bytes before ".lock". Long keys that share a prefix still
    // differ unless their hashes collide.
    if (name.size() > kMaxNameBytes)
        name = fmt::format("{}~{:016x}", name.substr(0, kMaxNameBytes - 17), Fnv1a(utf8));
    return name + ".lock";
}

PrinterSync::PrinterSync(std::wstring_view key, uint32_t timeoutMs, common::IClock& clock)
    : handle_(-1) {
    const std::string folder = LockFolder();
    MakeFolder(folder);
    const std::string path = folder + "/" + LockFileName(key);
    // The umask is cleared around open so the file is created 0666, letting other users' processes
    // open the same file.
    const mode_t old = ::umask(0);
    // O_NOFOLLOW makes the open fail when the final path component is a symbolic link.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    ::umask(old);
    if (fd < 0) {
        const uint32_t error = common::LastSystemError();
        throw common::Exception(error, fmt::format("Cannot open the printer lock file {}: {}", path,
                                                   common::SystemErrorText(error)));
    }
    const uint64_t start = clock.NowMs();
    for (;;) {
        // Non-blocking, so the time spent waiting is measured with the given clock rather than
        // blocking in the kernel.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return;
        }
        const int error = errno;
        // EWOULDBLOCK (held elsewhere) and EINTR are retried; any other error closes the file and
        // throws.
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd);
            throw common::Win32Exception(static_cast<uint32_t>(error));
        }
        const uint64_t elapsed = clock.NowMs() - start;
        // Checked after each failed try, so a zero timeout still makes exactly one attempt.
        if (elapsed >= timeoutMs) {
            ::close(fd);
            throw PrinterBusyError(ETIMEDOUT, timeoutMs);
        }
        clock.SleepMs(static_cast<uint32_t>(std::min<uint64_t>(kRetryMs, timeoutMs - elapsed)));
    }
}

// Only unlocks and closes; the file stays in place for the next holder.
void PrinterSync::Release() noexcept {
    if (handle_ < 0)
        return;
    ::flock(static_cast<int>(handle_), LOCK_UN);
    ::close(static_cast<int>(handle_));
    handle_ = -1;
}

} // namespace orva
