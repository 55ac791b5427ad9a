// Crash handlers and minidumps. A helper process fails in each of the ways the
// handlers catch; its dump is read back by hand here, so the check does not
// trust the dbghelp that wrote it. The executables carry no DWARF: the frame
// names come from the PDB beside each one, which Windows' dbghelp and Wine's
// both read.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <new>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logging/crash_dump.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace orva;

namespace {

const fs::path kVictim = TM7XX_CRASH_VICTIM_PATH;
constexpr ULONG32 kMinidumpSignature = 0x504D444D; // "MDMP"

struct Dump {
    bool hasException = false;
    uint32_t exceptionThread = 0;
    uint32_t exceptionCode = 0;
    std::optional<std::string> comment; // with its terminating zero
};

std::optional<Dump> ReadDump(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto read = [&bytes](uint64_t offset, void* to, uint64_t size) {
        if (offset + size > bytes.size())
            return false;
        std::memcpy(to, bytes.data() + offset, size);
        return true;
    };
    MINIDUMP_HEADER header;
    if (!read(0, &header, sizeof header) || header.Signature != kMinidumpSignature)
        return std::nullopt;
    Dump dump;
    for (ULONG32 i = 0; i < header.NumberOfStreams; ++i) {
        MINIDUMP_DIRECTORY entry;
        if (!read(header.StreamDirectoryRva + uint64_t{i} * sizeof entry, &entry, sizeof entry) ||
            uint64_t{entry.Location.Rva} + entry.Location.DataSize > bytes.size())
            return std::nullopt;
        if (entry.StreamType == ExceptionStream) {
            MINIDUMP_EXCEPTION_STREAM stream;
            if (!read(entry.Location.Rva, &stream, sizeof stream))
                return std::nullopt;
            dump.hasException = true;
            dump.exceptionThread = stream.ThreadId;
            dump.exceptionCode = stream.ExceptionRecord.ExceptionCode;
        } else if (entry.StreamType == CommentStreamA) {
            dump.comment = bytes.substr(entry.Location.Rva, entry.Location.DataSize);
        }
    }
    return dump;
}

// The comment is a line feed, then one "index:name(line:displacement)" line per
// frame with a symbol, indexes rising below 64, then the terminating zero.
// Gives the frame names.
std::vector<std::string> BackTraceNames(const std::string& comment) {
    EXPECT_GE(comment.size(), 2u);
    EXPECT_EQ(comment.front(), '\n');
    EXPECT_EQ(comment.find('\0'), comment.size() - 1) << "one zero, at the end";
    static const std::regex line(R"((\d+):(.+)\((\d+):(\d+)\))");
    std::vector<std::string> names;
    int previous = -1;
    const std::string text = comment.substr(1, comment.size() - 2);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends in a line feed";
        const std::string one = text.substr(start, end - start);
        std::smatch m;
        if (!std::regex_match(one, m, line)) {
            ADD_FAILURE() << "not a frame line: " << one;
            break;
        }
        const int index = std::stoi(m[1]);
        EXPECT_GT(index, previous) << one;
        EXPECT_LT(index, 64) << one;
        previous = index;
        names.push_back(m[2]);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return names;
}

bool HasFrame(const std::vector<std::string>& names, const std::string& fragment) {
    for (const std::string& name : names)
        if (name.find(fragment) != std::string::npos)
            return true;
    return false;
}

// The helper's dumps, next to it: its file name, "-", anything, ".dmp".
std::vector<fs::path> VictimDumps() {
    const std::string prefix = kVictim.filename().string() + "-";
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::directory_iterator(kVictim.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".dmp"))
            dumps.push_back(entry.path());
    }
    return dumps;
}

void RemoveVictimDumps() {
    for (const fs::path& dump : VictimDumps())
        fs::remove(dump);
}

std::set<uint32_t> FailingThreads(const std::string& output) {
    static const std::regex said(R"(thread (\d+))");
    std::set<uint32_t> ids;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), said);
         it != std::sregex_iterator(); ++it)
        ids.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
    return ids;
}

struct CrashCase {
    const char* mode;
    bool stackOverflow;      // then a separate thread writes the dump
    const char* via = nullptr; // a frame the back trace must show
};

const CrashCase kCrashes[] = {
    {"thread-access-violation", false},
    {"two-threads", false},
    {"stack-overflow", true},
    {"thread-terminate", false},
    // An exception that reaches a window procedure goes no further.
    {"dialog-throw", false, "WindowProcedureFailed"},
    {"subclass-throw", false, "WindowProcedureFailed"},
};

} // namespace

TEST(CrashDumpTest, EachFatalErrorLeavesOneDumpBesideTheProgramAndExitCode1) {
    const std::regex dumpName(std::regex_replace(kVictim.filename().string(),
                                                 std::regex(R"([.\\^$|()\[\]{}*+?])"), R"(\$&)") +
                              R"(-\d{4}-\d{2}-\d{2}#\d{2}-\d{2}-\d{2}\.dmp)");
    for (const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.mode);
        RemoveVictimDumps();
        const test::ChildResult r = test::RunChild(kVictim.string(), {c.mode});
        EXPECT_EQ(r.exitCode, 1) << r.output;

        const std::vector<fs::path> dumps = VictimDumps();
        ASSERT_EQ(dumps.size(), 1u) << r.output;
        EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), dumpName))
            << dumps[0].filename().string();

        const std::optional<Dump> dump = ReadDump(dumps[0]);
        ASSERT_TRUE(dump.has_value()) << "not a minidump";
        ASSERT_TRUE(dump->hasException);
        const std::set<uint32_t> failing = FailingThreads(r.output);
        EXPECT_TRUE(failing.contains(dump->exceptionThread))
            << "the dump names thread " << dump->exceptionThread << "; " << r.output;
        if (c.stackOverflow) {
            EXPECT_EQ(dump->exceptionCode, static_cast<uint32_t>(EXCEPTION_STACK_OVERFLOW));
        }

        ASSERT_TRUE(dump->comment.has_value()) << "no comment stream";
        const std::vector<std::string> frames = BackTraceNames(*dump->comment);
        EXPECT_TRUE(HasFrame(frames, "WriteCrashDump")) << *dump->comment;
        EXPECT_EQ(HasFrame(frames, "StackOverflowDumpThread"), c.stackOverflow)
            << *dump->comment;
        if (c.via != nullptr)
            EXPECT_TRUE(HasFrame(frames, c.via)) << *dump->comment;
    }
    RemoveVictimDumps();
}

// Under a debugger nothing is installed: the access violation comes back to the
// debugger unhandled (its second chance) instead of ending in a dump.
TEST(CrashDumpTest, UnderADebuggerTheFailureReachesTheDebugger) {
    RemoveVictimDumps();
    std::wstring command = L"\"" + kVictim.wstring() + L"\" thread-access-violation";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si, &pi))
        << GetLastError();
    bool secondChance = false;
    bool ended = false;
    while (!ended) {
        DEBUG_EVENT event{};
        // Not a time limit on the handlers: a guard so a broken loop cannot hang the run.
        if (!WaitForDebugEvent(&event, 60000)) {
            ADD_FAILURE() << "no debug event";
            TerminateProcess(pi.hProcess, 99);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseHandle(event.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseHandle(event.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const EXCEPTION_DEBUG_INFO& info = event.u.Exception;
            if (info.ExceptionRecord.ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
                !info.dwFirstChance) {
                secondChance = true;
                TerminateProcess(pi.hProcess, 99);
            } else if (info.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            ended = true;
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_TRUE(secondChance) << "exit code " << code;
    EXPECT_NE(code, 1u);
    EXPECT_TRUE(VictimDumps().empty()) << "exit code " << code;
    RemoveVictimDumps();
}

namespace {

struct ImageDebugInfo {
    std::vector<std::string> sections; // long names resolved from the string table
    std::string pdbName;               // from the CodeView record; empty without one
};

// The section names and the CodeView record's PDB name of an executable, read
// from its headers by hand.
std::optional<ImageDebugInfo> ReadImageDebugInfo(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto read = [&bytes](uint64_t offset, void* to, uint64_t size) {
        if (offset + size > bytes.size())
            return false;
        std::memcpy(to, bytes.data() + offset, size);
        return true;
    };
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    if (!read(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !read(static_cast<uint64_t>(dos.e_lfanew), &nt, sizeof nt) ||
        nt.Signature != IMAGE_NT_SIGNATURE)
        return std::nullopt;
    const uint64_t sectionTable = static_cast<uint64_t>(dos.e_lfanew) +
                                  offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                  nt.FileHeader.SizeOfOptionalHeader;
    const uint64_t stringTable = uint64_t{nt.FileHeader.PointerToSymbolTable} +
                                 uint64_t{nt.FileHeader.NumberOfSymbols} * IMAGE_SIZEOF_SYMBOL;
    ImageDebugInfo info;
    std::vector<IMAGE_SECTION_HEADER> sections(nt.FileHeader.NumberOfSections);
    for (size_t i = 0; i < sections.size(); ++i) {
        IMAGE_SECTION_HEADER& section = sections[i];
        if (!read(sectionTable + i * sizeof section, &section, sizeof section))
            return std::nullopt;
        std::string name(reinterpret_cast<const char*>(section.Name),
                         strnlen(reinterpret_cast<const char*>(section.Name), 8));
        if (name.starts_with("/") && nt.FileHeader.PointerToSymbolTable != 0) {
            const uint64_t at = stringTable + std::stoull(name.substr(1));
            if (at >= bytes.size())
                return std::nullopt;
            name = bytes.c_str() + at;
        }
        info.sections.push_back(name);
    }
    auto fileOffset = [&sections](uint32_t rva) -> std::optional<uint64_t> {
        for (const IMAGE_SECTION_HEADER& section : sections)
            if (rva >= section.VirtualAddress &&
                rva < section.VirtualAddress + section.SizeOfRawData)
                return uint64_t{section.PointerToRawData} + (rva - section.VirtualAddress);
        return std::nullopt;
    };
    const IMAGE_DATA_DIRECTORY& directory =
        nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
    const std::optional<uint64_t> start = fileOffset(directory.VirtualAddress);
    for (uint32_t done = 0; start && done + sizeof(IMAGE_DEBUG_DIRECTORY) <= directory.Size;
         done += sizeof(IMAGE_DEBUG_DIRECTORY)) {
        IMAGE_DEBUG_DIRECTORY entry;
        char signature[4];
        if (!read(*start + done, &entry, sizeof entry) || entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW ||
            !read(entry.PointerToRawData, signature, 4) || std::memcmp(signature, "RSDS", 4) != 0)
            continue;
        // "RSDS", the GUID, the age, then the PDB's name up to its zero.
        const uint64_t name = uint64_t{entry.PointerToRawData} + 4 + 16 + 4;
        if (name >= bytes.size())
            return std::nullopt;
        info.pdbName = bytes.c_str() + name;
    }
    return info;
}

// Where a copy of the helper finds its PDB: nowhere, beside it (the build), or
// in the "symbols" folder below it (the packages).
enum class PdbPlace { None, Beside, Symbols };

// Runs a copy of the helper from a folder of its own (with its PDB where asked)
// into an access violation, and gives the back trace of its one dump.
std::optional<std::string> BackTraceOfCopy(const test::TempDir& dir, PdbPlace place) {
    const fs::path copy = dir / kVictim.filename().string();
    fs::copy_file(kVictim, copy, fs::copy_options::overwrite_existing);
    fs::path pdb = kVictim;
    pdb.replace_extension(".pdb");
    if (place != PdbPlace::None) {
        const fs::path folder = place == PdbPlace::Symbols ? dir / "symbols" : dir.path();
        fs::create_directories(folder);
        fs::copy_file(pdb, folder / pdb.filename().string(), fs::copy_options::overwrite_existing);
    }
    // The helper starts in an empty folder: a PDB of the same name where the
    // test runs (the build folder) must not stand in for the missing one, and
    // the one beside the helper must be found from there.
    const test::TempDir elsewhere;
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.path());
    const test::ChildResult r = test::RunChild(copy.string(), {"thread-access-violation"});
    fs::current_path(before);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    std::optional<std::string> comment;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".dmp")
            continue;
        EXPECT_FALSE(comment.has_value()) << "more than one dump";
        const std::optional<Dump> dump = ReadDump(entry.path());
        if (dump && dump->comment)
            comment = dump->comment;
        fs::remove(entry.path());
    }
    return comment;
}

} // namespace

// What ships is the executable without DWARF and its PDB, beside it in the
// build and in symbols\ in the packages. The back trace names our functions,
// with their lines, from that PDB in either place: a copy without it names none
// of them.
TEST(CrashDumpTest, TheBackTraceComesFromThePdbBesideTheProgramOrInSymbols) {
    const std::optional<ImageDebugInfo> image = ReadImageDebugInfo(kVictim);
    ASSERT_TRUE(image.has_value());
    for (const std::string& section : image->sections)
        EXPECT_FALSE(section.starts_with(".debug")) << "DWARF left in the executable: " << section;
    fs::path pdb = kVictim.filename();
    pdb.replace_extension(".pdb");
    EXPECT_EQ(image->pdbName, pdb.string()) << "the image names its PDB by file name only";

    test::TempDir without;
    const std::optional<std::string> bare = BackTraceOfCopy(without, PdbPlace::None);
    ASSERT_TRUE(bare.has_value()) << "no comment stream";
    EXPECT_FALSE(HasFrame(BackTraceNames(*bare), "WriteCrashDump")) << *bare;

    for (const PdbPlace place : {PdbPlace::Beside, PdbPlace::Symbols}) {
        SCOPED_TRACE(place == PdbPlace::Beside ? "PDB beside the program" : "PDB in symbols\\");
        test::TempDir with;
        const std::optional<std::string> resolved = BackTraceOfCopy(with, place);
        ASSERT_TRUE(resolved.has_value()) << "no comment stream";
        const std::vector<std::string> frames = BackTraceNames(*resolved);
        EXPECT_TRUE(HasFrame(frames, "orva::common::WriteCrashDump")) << *resolved;
        EXPECT_TRUE(HasFrame(frames, "OnSignal")) << *resolved; // the runtime hands SIGSEGV on
        static const std::regex withLine(R"(\d+:orva::common::WriteCrashDump\([1-9]\d*:\d+\))");
        EXPECT_TRUE(std::regex_search(*resolved, withLine)) << "no line number: " << *resolved;
        if (place == PdbPlace::Beside)
            std::printf("back trace from the PDB:%s\n", resolved->c_str());
    }
}

TEST(CrashDumpTest, WritesAThreadAsItStandsWhenThereAreNoExceptionPointers) {
    test::TempDir dir;
    std::promise<DWORD> started;
    std::promise<void> release;
    std::thread other([&started, finish = release.get_future()] {
        started.set_value(GetCurrentThreadId());
        finish.wait();
    });
    const DWORD otherId = started.get_future().get();
    const struct {
        const char* name;
        DWORD thread;
    } cases[] = {{"this thread", GetCurrentThreadId()}, {"another thread", otherId}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".dmp");
        EXPECT_TRUE(common::WriteCrashDump(nullptr, c.thread, file.c_str()));
        const std::optional<Dump> dump = ReadDump(file);
        ASSERT_TRUE(dump.has_value()) << "not a minidump";
        EXPECT_TRUE(dump->hasException);
        EXPECT_EQ(dump->exceptionThread, c.thread);
        EXPECT_EQ(dump->exceptionCode, 0u) << "an exception record of zeros";
        ASSERT_TRUE(dump->comment.has_value());
        const std::vector<std::string> frames = BackTraceNames(*dump->comment);
        EXPECT_TRUE(HasFrame(frames, "WriteCrashDump")) << *dump->comment;
    }
    release.set_value();
    other.join();
}

TEST(CrashDumpTest, AFileThatCannotBeCreatedIsNoDump) {
    test::TempDir dir;
    const fs::path file = dir / "no such folder" / "crash.dmp";
    EXPECT_FALSE(common::WriteCrashDump(nullptr, GetCurrentThreadId(), file.c_str()));
    EXPECT_FALSE(fs::exists(file));
}

namespace {
LONG WINAPI EarlierFilter(EXCEPTION_POINTERS*) {
    return EXCEPTION_CONTINUE_SEARCH;
}
void EarlierNewHandler() {}
void EarlierTerminate() {
    std::abort();
}
void __cdecl EarlierSignal(int) {}

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
    LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(current);
    return current;
}
} // namespace

TEST(CrashHandlersTest, ProcessHandlersInstallOnceAndGiveBackTheEarlierOnes) {
    if (IsDebuggerPresent())
        GTEST_SKIP() << "nothing is installed under a debugger";
    const LPTOP_LEVEL_EXCEPTION_FILTER outside = SetUnhandledExceptionFilter(EarlierFilter);
    const std::new_handler outsideNew = std::set_new_handler(EarlierNewHandler);

    common::InstallProcessCrashHandlers();
    common::InstallProcessCrashHandlers(); // must not take the first install's as the earlier ones
    EXPECT_NE(CurrentFilter(), EarlierFilter);
    EXPECT_NE(std::get_new_handler(), EarlierNewHandler);
    common::RestoreProcessCrashHandlers();
    EXPECT_EQ(CurrentFilter(), EarlierFilter);
    EXPECT_EQ(std::get_new_handler(), EarlierNewHandler);

    SetUnhandledExceptionFilter(outside);
    std::set_new_handler(outsideNew);
}

TEST(CrashHandlersTest, ThreadHandlersInstallOncePerThreadAndGiveBackTheEarlierOnes) {
    if (IsDebuggerPresent())
        GTEST_SKIP() << "nothing is installed under a debugger";
    const std::terminate_handler outsideTerminate = std::set_terminate(EarlierTerminate);
    // A thread of its own, so its installed mark starts clear.
    std::thread([] {
        // Handlers that were null before are not put back: set these back here.
        const auto outsideFpe = std::signal(SIGFPE, SIG_DFL);
        const auto outsideIll = std::signal(SIGILL, SIG_DFL);
        const auto outsideSegv = std::signal(SIGSEGV, EarlierSignal);
        common::ThreadCrashHandlers record = common::InstallThreadCrashHandlers();
        EXPECT_EQ(record.previousTerminate, EarlierTerminate);
        EXPECT_EQ(record.previousSigsegv, EarlierSignal);
        EXPECT_NE(std::get_terminate(), EarlierTerminate);

        common::ThreadCrashHandlers again = common::InstallThreadCrashHandlers();
        EXPECT_EQ(again.previousTerminate, nullptr) << "installed already: an empty record";
        EXPECT_EQ(again.previousSigsegv, nullptr);

        common::RestoreThreadCrashHandlers(record);
        EXPECT_EQ(std::get_terminate(), EarlierTerminate);
        EXPECT_EQ(std::signal(SIGSEGV, outsideSegv), EarlierSignal);
        EXPECT_EQ(record.previousTerminate, nullptr) << "the record is cleared";

        common::ThreadCrashHandlers third = common::InstallThreadCrashHandlers();
        EXPECT_EQ(third.previousTerminate, EarlierTerminate) << "restoring clears the mark";
        common::RestoreThreadCrashHandlers(third);
        std::signal(SIGFPE, outsideFpe);
        std::signal(SIGILL, outsideIll);
        std::signal(SIGSEGV, outsideSegv);
    }).join();
    std::set_terminate(outsideTerminate);
}
