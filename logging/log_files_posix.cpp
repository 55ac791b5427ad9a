/*
 * POSIX versions of the log file calls. Paths go to bytes through common::ToPathBytes, and errors
 * become common::Exception carrying errno and its strerror text. File times are turned into
 * FILETIME so both platforms report them alike. SharedReadFile is a plain read-only descriptor,
 * since POSIX opens have no sharing modes to grant. ReplacingOutputFile writes an exclusively
 * created sibling file, renames it over the target in Commit, and its destructor unlinks that file
 * unless Commit finished.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/exception.h"
#include "common/text.h"
#include "logging/log_files.h"

namespace orva {

namespace {

[[noreturn]] void ThrowFileError(const char* what, const std::wstring& path, int code) {
    throw common::Exception(static_cast<uint32_t>(code),
                            fmt::format("{} {}: {}", what, common::ToUtf8(path), std::strerror(code)));
}

// FILETIME counts 100 ns ticks from 1601, and k1970 is that count at the Unix epoch. For tv_sec 1
// and tv_nsec 550 the ticks are k1970 + 10,000,000 + 5, split into low and high 32 bits. A time at
// or before 1601 gives the zero FILETIME that callers treat as unknown.
FILETIME ToFileTime(const struct timespec& t) {
    constexpr int64_t k1970 = 116444736000000000ll;
    const int64_t ticks = k1970 + static_cast<int64_t>(t.tv_sec) * 10'000'000 + t.tv_nsec / 100;
    if (ticks <= 0)
        return {};
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(static_cast<uint64_t>(ticks) >> 32)};
}

} // namespace

std::wstring DefaultLogFolder() {
    const char* dir = std::getenv("TM7XX_LOG_DIR");
    return dir ? common::FromPathBytes(dir) : std::wstring();
}

bool ReadFileTimes(const std::wstring& path, FILETIME& created, FILETIME& modified) {
    created = {};
    modified = {};
    const std::string narrow = common::ToPathBytes(path);
    const int fd = open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct statx sx {};
    // The times are asked through the open descriptor (AT_EMPTY_PATH with an empty path), so both
    // come from the file that was opened.
    const bool ok = statx(fd, "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME, &sx) == 0;
    close(fd);
    if (!ok)
        return false;
    modified = ToFileTime({static_cast<time_t>(sx.stx_mtime.tv_sec), sx.stx_mtime.tv_nsec});
    // Not every file system records a birth time; without one it stays zero.
    if (sx.stx_mask & STATX_BTIME)
        created = ToFileTime({static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec});
    return true;
}

SharedReadFile::~SharedReadFile() {
    if (handle_ != -1)
        close(static_cast<int>(handle_));
}

void SharedReadFile::Open(const std::wstring& path) {
    path_ = path;
    const int fd = open(common::ToPathBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        ThrowFileError("Cannot open", path, errno);
    handle_ = fd;
}

size_t SharedReadFile::Read(uint8_t* data, size_t size) {
    for (;;) {
        // A read interrupted by a signal is retried rather than reported; 0 means end of file.
        const ssize_t got = read(static_cast<int>(handle_), data, size);
        if (got >= 0)
            return static_cast<size_t>(got);
        if (errno != EINTR)
            ThrowFileError("Cannot read", path_, errno);
    }
}

FILETIME SharedReadFile::ModifiedTime() const {
    struct stat st {};
    if (fstat(static_cast<int>(handle_), &st) != 0)
        return {};
    return ToFileTime(st.st_mtim);
}

ReplacingOutputFile::ReplacingOutputFile(const std::wstring& target) : target_(target) {
    // Each name is target + "." + pid in hex + attempt in hex + ".tmp"; pid 0x1a2b with attempt 2
    // gives "x.zip.1a2b2.tmp". O_EXCL never reuses an existing file. After attempts 0 to 16 are
    // all taken, or on any other error, it throws naming the target.
    for (unsigned attempt = 0;; ++attempt) {
        temporary_ = target + common::FromUtf8(fmt::format(".{:x}{:x}.tmp", getpid(), attempt));
        const int fd = open(common::ToPathBytes(temporary_).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            handle_ = fd;
            return;
        }
        if (errno != EEXIST || attempt >= 16)
            ThrowFileError("Cannot create", target_, errno);
    }
}

void ReplacingOutputFile::CloseHandle() {
    if (handle_ != -1)
        close(static_cast<int>(handle_));
    handle_ = -1;
}

ReplacingOutputFile::~ReplacingOutputFile() {
    CloseHandle();
    if (!committed_)
        unlink(common::ToPathBytes(temporary_).c_str());
}

void ReplacingOutputFile::Write(const uint8_t* data, size_t size) {
    // write may take fewer bytes than asked, so the pointer and count advance by what it took and
    // the loop goes on.
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(handle_), data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowFileError("Cannot write", temporary_, errno);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

void ReplacingOutputFile::Commit() {
    // handle_ is cleared first so the destructor never closes the descriptor again, whichever step
    // throws. errno is saved before close can change it. Until rename succeeds committed_ stays
    // false, so the destructor unlinks the temporary file and the target keeps its old contents.
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (fsync(fd) != 0) {
        const int code = errno;
        close(fd);
        ThrowFileError("Cannot write", temporary_, code);
    }
    if (close(fd) != 0)
        ThrowFileError("Cannot close", temporary_, errno);
    if (rename(common::ToPathBytes(temporary_).c_str(), common::ToPathBytes(target_).c_str()) != 0)
        ThrowFileError("Cannot replace", target_, errno);
    committed_ = true;
}

} // namespace orva
