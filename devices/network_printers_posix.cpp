// The network printer list as a text file in the user's configuration folder:
// $XDG_CONFIG_HOME/tm7xx/network-printers, else ~/.config/tm7xx/network-printers.
// UTF-8, one record a line. A change writes the whole list to a temporary file
// beside it, flushes it to disk and renames it over the old one, so a reader
// sees either the old list or the new one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/exception.h"
#include "common/text.h"
#include "devices/network_printer_store.h"

namespace orva::detail {

namespace {
// Caps the bytes read, counting each line plus its newline, at 1 MiB (1 << 20).
constexpr size_t kListFileLimit = 1u << 20;

// XDG_CONFIG_HOME is used only when it is an absolute path; a relative or empty value falls
// through to HOME. The folder is not created here; WriteNetworkPrinterRecords creates it.
std::filesystem::path ListFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::filesystem::path(config) / "tm7xx";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
        throw common::TmException("no configuration folder for the network printer list: "
                                  "neither XDG_CONFIG_HOME nor HOME is set");
    return std::filesystem::path(home) / ".config" / "tm7xx";
}
} // namespace

// Returns one string per non-empty line, with no check of the record format; the caller parses and
// skips bad records.
std::vector<std::wstring> ReadNetworkPrinterRecords() {
    const std::filesystem::path path = ListFolder() / "network-printers";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A failed open counts as a missing list when errno says ENOENT or the file is not there;
        // any other failure throws.
        if (errno == ENOENT || !std::filesystem::exists(path))
            return {};
        throw common::TmException("cannot read %s: %s", path.c_str(), std::strerror(errno));
    }
    std::vector<std::wstring> records;
    std::string line;
    size_t total = 0;
    while (std::getline(in, line)) {
        // The +1 counts the newline getline removed, so three 99-character lines add up to 300.
        total += line.size() + 1;
        if (total > kListFileLimit)
            throw common::TmException("%s is larger than a network printer list can be",
                                      path.c_str());
        // Dropping a trailing '\r' lets a list saved with CRLF line ends read the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            records.push_back(common::FromUtf8(line));
    }
    return records;
}

void WriteNetworkPrinterRecords(const std::vector<std::wstring>& records) {
    const std::filesystem::path folder = ListFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        throw common::TmException("cannot create %s: %s", folder.c_str(), ec.message().c_str());
    const std::filesystem::path path = folder / "network-printers";
    // The process id in the temporary name keeps two writing processes off one temporary file;
    // whichever renames last sets the list.
    const std::filesystem::path temporary =
        folder / ("network-printers.tmp." + std::to_string(::getpid()));
    std::string text;
    for (const std::wstring& record : records)
        text += common::ToUtf8(record) + "\n";
    // Mode 0600 makes the file readable by its owner only, and O_TRUNC drops anything left by an
    // earlier failed write from the same process id.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw common::TmException("cannot write %s: %s", temporary.c_str(), std::strerror(errno));
    size_t written = 0;
    // write may store fewer bytes than asked, so the loop resumes at the offset reached; EINTR
    // retries, and a zero or error result stops it.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // fsync runs only after a full write, and its errno is captured before close can change errno.
    const int error = written == text.size() ? (::fsync(fd) == 0 ? 0 : errno) : errno;
    ::close(fd);
    // The rename is attempted only when the write and fsync succeeded; on any failure the
    // temporary is unlinked and the old list stays as it was.
    if (written != text.size() || error != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int why = error != 0 ? error : errno;
        ::unlink(temporary.c_str());
        throw common::TmException("cannot write %s: %s", path.c_str(), std::strerror(why));
    }
}

} // namespace orva::detail
