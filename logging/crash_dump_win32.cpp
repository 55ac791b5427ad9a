// Crash handlers and the minidump writer. Every fatal path ends in the same
// few steps: claim the one dump, write it, end the process with exit code 1.
// The handlers run in a damaged process, so they stay away from the C++ heap
// where they can: fixed buffers, VirtualAlloc, no exceptions.
#include <windows.h>

#include <dbghelp.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "logging/crash_dump.h"

// The runtime's new mode and new handler are C++ functions of msvcrt.dll, under
// the other compiler's names; these declarations reach them through the import
// library. clang takes an assembler name as it is; GCC hands it to the
// assembler, which wants these characters quoted.
#if defined(__clang__)
#define TM7XX_CRT_SYMBOL(name) name
#else
#define TM7XX_CRT_SYMBOL(name) "\"" name "\""
#endif
using CrtNewHandler = int(__cdecl*)(size_t);
extern "C" int __cdecl CrtSetNewMode(int mode) __asm__(TM7XX_CRT_SYMBOL("?_set_new_mode@@YAHH@Z"));
extern "C" CrtNewHandler __cdecl CrtSetNewHandler(CrtNewHandler handler) __asm__(
    TM7XX_CRT_SYMBOL("?_set_new_handler@@YAP6AH_K@ZP6AH0@Z@Z"));

namespace orva::common {

namespace {

constexpr DWORD kMaxPath = 520;
constexpr size_t kCommentSize = 16384;
constexpr DWORD kMaxFrames = 64;
constexpr ULONG kMaxSymbolName = 2000;

// Only the first fatal error writes a dump. This holds the writing thread's ID
// (0, never a thread's ID, until then); the exchange that sets it decides.
std::atomic<DWORD> g_dumpWriter{0};

// Non-zero in the slot while the thread has its handlers installed. Taken at
// start-up, before any thread can ask for it.
const DWORD g_threadSlot = TlsAlloc();

struct ProcessHandlers {
    bool saved = false;
    LPTOP_LEVEL_EXCEPTION_FILTER filter = nullptr;
    _purecall_handler pureCall = nullptr;
    std::new_handler newHandler = nullptr;
    CrtNewHandler crtNewHandler = nullptr;
    _invalid_parameter_handler invalidParameter = nullptr;
};
ProcessHandlers g_previous;

// The report-fault abort behaviour lives in newer runtimes only; the one we
// link against may not export it, so ask for it by name.
void SetAbortReportsFault() {
    using SetAbortBehavior = unsigned int(__cdecl*)(unsigned int, unsigned int);
    HMODULE crt = GetModuleHandleW(L"msvcrt.dll");
    if (crt == nullptr)
        return;
    auto set = reinterpret_cast<SetAbortBehavior>(
        reinterpret_cast<void*>(GetProcAddress(crt, "_set_abort_behavior")));
    if (set != nullptr)
        set(_CALL_REPORTFAULT, _CALL_REPORTFAULT);
}

[[noreturn]] void EndProcess() {
    TerminateProcess(GetCurrentProcess(), 1);
    for (;;) // TerminateProcess on ourselves does not come back; keep the promise.
        Sleep(INFINITE);
}

// Claims the dump, writes it and ends the process. A later error on another
// thread waits here for that end: handing its error on to the system would end
// the process with the error's code while the first dump is half written (Wine
// starts its debugger, which kills the process first). Only an error inside the
// writer itself is handed on, since nobody else would end the process then.
void DumpAndEnd(EXCEPTION_POINTERS* exception, DWORD threadId) {
    const DWORD self = GetCurrentThreadId();
    DWORD writer = 0;
    if (!g_dumpWriter.compare_exchange_strong(writer, self)) {
        if (writer != self)
            for (;;)
                Sleep(INFINITE);
        return;
    }
    WriteCrashDump(exception, threadId);
    EndProcess();
}

// The runtime keeps the exception pointers of the error it is reporting (null
// outside a structured exception); without them the dump captures the thread.
void OnFatalError() {
    const DWORD threadId = GetCurrentThreadId();
    auto* exception = static_cast<EXCEPTION_POINTERS*>(_pxcptinfoptrs);
    DumpAndEnd(exception, threadId);
}

void OnTerminate() {
    OnFatalError();
}
void __cdecl OnPureCall() {
    OnFatalError();
}
void OnOutOfMemory() {
    OnFatalError();
}
int __cdecl OnCrtOutOfMemory(size_t) {
    OnFatalError();
    return 0;
}
void __cdecl OnInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                uintptr_t) {
    OnFatalError();
}
void __cdecl OnSignal(int) {
    OnFatalError();
}

struct StackOverflowJob {
    EXCEPTION_POINTERS* exception;
    DWORD threadId;
};

DWORD WINAPI StackOverflowDumpThread(void* param) {
    auto* job = static_cast<StackOverflowJob*>(param);
    DumpAndEnd(job->exception, job->threadId);
    return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    const DWORD threadId = GetCurrentThreadId();
    // The failing thread has no stack left to symbolise and write with: a fresh
    // thread does it, and this one waits there for the process to end.
    if (exception != nullptr && exception->ExceptionRecord != nullptr &&
        exception->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        StackOverflowJob job{exception, threadId};
        HANDLE writer = CreateThread(nullptr, 0, StackOverflowDumpThread, &job, 0, nullptr);
        if (writer != nullptr) {
            WaitForSingleObject(writer, INFINITE);
            CloseHandle(writer);
            return EXCEPTION_CONTINUE_SEARCH;
        }
    }
    DumpAndEnd(exception, threadId);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The executable's path with the local time appended, e.g.
// C:\Tools\App.exe-2025-02-03#14-05-09.dmp, at most kMaxPath characters.
void DumpFileName(wchar_t (&name)[kMaxPath + 1]) {
    // A path longer than the buffer comes back cut to its size.
    DWORD length = GetModuleFileNameW(nullptr, name, kMaxPath);
    if (length == 0) {
        lstrcpyW(name, L".\\crash");
        length = lstrlenW(name);
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t suffix[40];
    _snwprintf(suffix, 40, L"-%04u-%02u-%02u#%02u-%02u-%02u.dmp", now.wYear, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond);
    suffix[39] = L'\0';
    for (const wchar_t* c = suffix; *c != L'\0' && length < kMaxPath; ++c)
        name[length++] = *c;
    name[length] = L'\0';
}

// The context of a thread that is not the caller: it has to stand still while
// it is read.
bool CaptureOtherThread(DWORD threadId, CONTEXT& context) {
    HANDLE thread = OpenThread(THREAD_GET_CONTEXT | THREAD_SUSPEND_RESUME, FALSE, threadId);
    if (thread == nullptr)
        return false;
    bool ok = false;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        context.ContextFlags = CONTEXT_FULL;
        ok = GetThreadContext(thread, &context) != FALSE;
        ResumeThread(thread);
    }
    CloseHandle(thread);
    return ok;
}

// "\n" and then one line "index:name(line:displacement)" per return address of
// the calling thread that has a symbol.
void WriteBackTrace(HANDLE process, char* text, size_t size) {
    size_t used = 0;
    text[used++] = '\n';
    text[used] = '\0';
    void* frames[kMaxFrames];
    const WORD count = RtlCaptureStackBackTrace(0, kMaxFrames, frames, nullptr);
    alignas(SYMBOL_INFO) char symbolStorage[sizeof(SYMBOL_INFO) + kMaxSymbolName];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(symbolStorage);
    for (WORD i = 0; i < count; ++i) {
        const DWORD64 address = reinterpret_cast<DWORD64>(frames[i]);
        ZeroMemory(symbolStorage, sizeof symbolStorage);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = kMaxSymbolName;
        DWORD64 symbolDisplacement = 0;
        if (!SymFromAddr(process, address, &symbolDisplacement, symbol))
            continue;
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD lineDisplacement = 0;
        if (!SymGetLineFromAddr64(process, address, &lineDisplacement, &line)) {
            line.LineNumber = 0;
            lineDisplacement = 0;
        }
        const int written =
            std::snprintf(text + used, size - used, "%u:%s(%lu:%lu)\n", static_cast<unsigned>(i),
                          symbol->Name, static_cast<unsigned long>(line.LineNumber),
                          static_cast<unsigned long>(lineDisplacement));
        if (written < 0 || static_cast<size_t>(written) >= size - used)
            break; // snprintf has cut the line and ended the text
        used += static_cast<size_t>(written);
    }
}

} // namespace

bool WriteCrashDump(EXCEPTION_POINTERS* exception, uint32_t threadId, const wchar_t* fileName) {
    HANDLE process = GetCurrentProcess();
    // The image names its PDB by file name only. The PDB is beside the program
    // in the build, and in the "symbols" folder below it in the packages: the
    // search path is "FOLDER;FOLDER\symbols".
    wchar_t symbolPath[2 * kMaxPath + 16];
    const DWORD length = GetModuleFileNameW(nullptr, symbolPath, kMaxPath);
    wchar_t* folderEnd = nullptr;
    for (DWORD i = 0; i < length; ++i)
        if (symbolPath[i] == L'\\' || symbolPath[i] == L'/')
            folderEnd = symbolPath + i;
    if (folderEnd != nullptr) {
        const size_t folderLength = static_cast<size_t>(folderEnd - symbolPath);
        symbolPath[folderLength] = L';';
        wmemcpy(symbolPath + folderLength + 1, symbolPath, folderLength);
        lstrcpyW(symbolPath + 2 * folderLength + 1, L"\\symbols");
    }
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    SymInitializeW(process, folderEnd != nullptr ? symbolPath : nullptr, TRUE);

    wchar_t generated[kMaxPath + 1];
    if (fileName == nullptr) {
        DumpFileName(generated);
        fileName = generated;
    }
    HANDLE file = CreateFileW(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SymCleanup(process);
        return false;
    }

    // Without exception pointers the dump shows where the thread stands now,
    // under an exception record of zeros.
    EXCEPTION_RECORD emptyRecord{};
    CONTEXT context{};
    EXCEPTION_POINTERS captured{&emptyRecord, &context};
    if (exception == nullptr) {
        if (threadId == GetCurrentThreadId())
            RtlCaptureContext(&context);
        else
            CaptureOtherThread(threadId, context);
        exception = &captured;
    }

    // Not from the heap: the error may be the heap's own.
    char* comment = static_cast<char*>(
        VirtualAlloc(nullptr, kCommentSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    MINIDUMP_USER_STREAM stream{};
    MINIDUMP_USER_STREAM_INFORMATION streams{};
    if (comment != nullptr) {
        WriteBackTrace(process, comment, kCommentSize);
        stream.Type = CommentStreamA;
        stream.BufferSize = static_cast<ULONG>(lstrlenA(comment) + 1);
        stream.Buffer = comment;
        streams.UserStreamCount = 1;
        streams.UserStreamArray = &stream;
    }

    MINIDUMP_EXCEPTION_INFORMATION info{};
    info.ThreadId = threadId;
    info.ExceptionPointers = exception;
    info.ClientPointers = TRUE;
    const bool written =
        MiniDumpWriteDump(process, GetCurrentProcessId(), file, MiniDumpNormal, &info,
                          comment != nullptr ? &streams : nullptr, nullptr) != FALSE;

    if (comment != nullptr)
        VirtualFree(comment, 0, MEM_RELEASE);
    CloseHandle(file);
    SymCleanup(process);
    return written;
}

void InstallProcessCrashHandlers() {
    if (g_previous.saved || IsDebuggerPresent())
        return;
    SetAbortReportsFault();
    _set_error_mode(_OUT_TO_STDERR);
    CrtSetNewMode(1);
    g_previous.saved = true;
    g_previous.filter = SetUnhandledExceptionFilter(OnUnhandledException);
    g_previous.pureCall = _set_purecall_handler(OnPureCall);
    // operator new asks the C++ library's handler; malloc, in new mode 1, the
    // runtime's. Both are out of memory.
    g_previous.newHandler = std::set_new_handler(OnOutOfMemory);
    g_previous.crtNewHandler = CrtSetNewHandler(OnCrtOutOfMemory);
    g_previous.invalidParameter = _set_invalid_parameter_handler(OnInvalidParameter);
}

void RestoreProcessCrashHandlers() {
    if (!g_previous.saved)
        return;
    SetUnhandledExceptionFilter(g_previous.filter);
    if (g_previous.pureCall != nullptr)
        _set_purecall_handler(g_previous.pureCall);
    if (g_previous.newHandler != nullptr)
        std::set_new_handler(g_previous.newHandler);
    if (g_previous.crtNewHandler != nullptr)
        CrtSetNewHandler(g_previous.crtNewHandler);
    if (g_previous.invalidParameter != nullptr)
        _set_invalid_parameter_handler(g_previous.invalidParameter);
    g_previous = ProcessHandlers{};
}

ThreadCrashHandlers InstallThreadCrashHandlers() {
    if (g_threadSlot == TLS_OUT_OF_INDEXES || TlsGetValue(g_threadSlot) != nullptr ||
        IsDebuggerPresent())
        return {};
    TlsSetValue(g_threadSlot, reinterpret_cast<void*>(1));
    ThreadCrashHandlers record;
    record.previousTerminate = std::set_terminate(OnTerminate);
    // SIG_ERR would be a failed install: nothing to put back then.
    auto keep = [](ThreadCrashHandlers::SignalHandler previous) {
        return previous == SIG_ERR ? nullptr : previous;
    };
    record.previousSigfpe = keep(std::signal(SIGFPE, OnSignal));
    record.previousSigill = keep(std::signal(SIGILL, OnSignal));
    record.previousSigsegv = keep(std::signal(SIGSEGV, OnSignal));
    return record;
}

// A null previous handler (SIG_DFL is null) is left as it is: ours stays in place
// until the thread ends, which is right after this call.
void RestoreThreadCrashHandlers(ThreadCrashHandlers& record) {
    if (g_threadSlot == TLS_OUT_OF_INDEXES || TlsGetValue(g_threadSlot) == nullptr)
        return;
    if (record.previousTerminate != nullptr)
        std::set_terminate(record.previousTerminate);
    if (record.previousSigfpe != nullptr)
        std::signal(SIGFPE, record.previousSigfpe);
    if (record.previousSigill != nullptr)
        std::signal(SIGILL, record.previousSigill);
    if (record.previousSigsegv != nullptr)
        std::signal(SIGSEGV, record.previousSigsegv);
    TlsSetValue(g_threadSlot, nullptr);
    record = ThreadCrashHandlers{};
}

} // namespace orva::common
