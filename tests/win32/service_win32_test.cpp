// CService and the spooler restart against Wine's real service control manager:
// two services of our own (one depending on the other) registered in the
// prefix, and Wine's own "Spooler".
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "common/exception.h"
#include "common/text.h"
#include "drivers/service.h"
#include "tests/support/test_support.h"
#include "tests/win32/recording_system.h"

using namespace orva::common;
using orva::test::LogRow;
using orva::test::RecordingLogger;
using orva::test::RecordingSystem;

namespace {
// Created afresh for each test; the leaf depends on the base, so the base cannot be stopped while
// the leaf runs.
const std::wstring kBase = L"TM7xxTestSvcBase";
const std::wstring kLeaf = L"TM7xxTestSvcLeaf";

std::wstring Backslashes(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Registers the two test services for the test's duration and removes them
// (ending their processes if they are stuck) afterwards.
class TestServices {
  public:
    // Leftovers of an interrupted run are removed first, both .ctl files are reset to no delay,
    // and the base is created before the leaf that names it.
    TestServices() : dir_() {
        scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_NE(scm_, nullptr);
        Remove(kLeaf);
        Remove(kBase);
        Behave(kBase, 0, 0, 0);
        Behave(kLeaf, 0, 0, 0);
        Create(kBase, nullptr);
        // A double-null-terminated list: the literal's explicit \0 and its implicit terminator end
        // it.
        const wchar_t deps[] = L"TM7xxTestSvcBase\0";
        Create(kLeaf, deps);
    }
    // The leaf goes before the base, the reverse of creation, so the dependent is gone first.
    ~TestServices() {
        Remove(kLeaf);
        Remove(kBase);
        CloseServiceHandle(scm_);
    }
    // What the service does on its next start or stop.
    void Behave(const std::wstring& name, long pendingMs, DWORD waitHint, DWORD checkpointMs) {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next start or stop.
        std::ofstream(dir_ / (orva::common::ToUtf8(name) + ".ctl"))
            << pendingMs << ' ' << waitHint << ' ' << checkpointMs << '\n';
    }
    // Holds one "start NAME" or "stop NAME" line per event, appended by the service processes, so
    // the order across processes can be checked.
    std::string Events() const {
        std::ifstream in(dir_ / "events.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Results are not checked: a failed open or query leaves the zeroed status, so 0 is returned.
    DWORD State(const std::wstring& name) {
        SC_HANDLE s = OpenServiceW(scm_, name.c_str(), SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        QueryServiceStatus(s, &status);
        CloseServiceHandle(s);
        return status.dwCurrentState;
    }
    // Starts the service without CService and polls every 20 ms, at most 250 times (about 5 s),
    // until it reports running.
    void StartDirectly(const std::wstring& name) {
        SC_HANDLE s = OpenServiceW(scm_, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
        SERVICE_STATUS status{};
        for (int i = 0;
             i < 250 && QueryServiceStatus(s, &status) && status.dwCurrentState != SERVICE_RUNNING;
             ++i)
            Sleep(20);
        CloseServiceHandle(s);
        ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    }

  private:
    void Create(const std::wstring& name, const wchar_t* deps) {
        const std::wstring exe = Backslashes(orva::common::FromUtf8(TM7XX_TEST_SERVICE_PATH));
        // Each service gets its own name and .ctl path on its command line, and both append to the
        // same events file.
        const std::wstring line =
            L"\"" + exe + L"\" " + name + L" \"" +
            orva::test::WidePath(dir_ / (orva::common::ToUtf8(name) + ".ctl")) + L"\" \"" +
            orva::test::WidePath(dir_ / "events.txt") + L"\"";
        SC_HANDLE s =
            CreateServiceW(scm_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                           line.c_str(), nullptr, nullptr, deps, nullptr, nullptr);
        EXPECT_NE(s, nullptr) << GetLastError();
        if (s)
            CloseServiceHandle(s);
    }
    // A service that does not exist is skipped, so the cleanup before creation is harmless.
    void Remove(const std::wstring& name) {
        SC_HANDLE s = OpenServiceW(scm_, name.c_str(), SERVICE_ALL_ACCESS);
        if (s == nullptr)
            return;
        SERVICE_STATUS_PROCESS p{};
        DWORD needed = 0;
        // SC_STATUS_PROCESS_INFO also gives the process id needed to end a stuck service.
        if (QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&p), sizeof p,
                                 &needed) &&
            p.dwCurrentState != SERVICE_STOPPED) {
            SERVICE_STATUS status{};
            ControlService(s, SERVICE_CONTROL_STOP, &status);
            // A service stuck in a pending state is ended by force.
            if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.dwProcessId)) {
                // Allows 3 s for the process to exit after the stop request, then ends it by
                // force, then waits up to 3 s more for it to go.
                if (WaitForSingleObject(h, 3000) != WAIT_OBJECT_0)
                    TerminateProcess(h, 1);
                WaitForSingleObject(h, 3000);
                CloseHandle(h);
            }
            // Up to 100 × 20 ms = 2 s for the SCM to report the service stopped before it is
            // deleted.
            for (int i = 0; i < 100 && QueryServiceStatus(s, &status) &&
                            status.dwCurrentState != SERVICE_STOPPED;
                 ++i)
                Sleep(20);
        }
        DeleteService(s);
        CloseServiceHandle(s);
    }

    orva::test::TempDir dir_;
    SC_HANDLE scm_ = nullptr;
};
} // namespace

// Stop(true) of a stopped service must not even enumerate dependents, and Start of a running one
// must not call ScmStart.
TEST(ServiceWin32Test, StopOfStoppedAndStartOfRunningCallNothing) {
    TestServices services;
    RecordingSystem sys;
    CService(sys, kBase, svc::AllAccess).Stop(true);
    EXPECT_TRUE(sys.Calls(L"ScmStop").empty());
    EXPECT_TRUE(sys.Calls(L"ScmEnumDependents").empty());

    services.StartDirectly(kBase);
    CService(sys, kBase, svc::AllAccess).Start();
    EXPECT_TRUE(sys.Calls(L"ScmStart").empty());
    EXPECT_EQ(services.State(kBase), static_cast<DWORD>(SERVICE_RUNNING));
    // Every handle the temporary CService objects opened was closed again when they were
    // destroyed.
    EXPECT_EQ(sys.OpenScmHandles(), 0);
}

TEST(ServiceWin32Test, DependentsAreStoppedFirst) {
    TestServices services;
    RecordingSystem sys;
    CService(sys, kBase, svc::AllAccess).Start();
    CService(sys, kLeaf, svc::AllAccess).Start();
    ASSERT_EQ(services.State(kLeaf), static_cast<DWORD>(SERVICE_RUNNING));
    // Without any listed dependents the stop order cannot be shown here, so the test is skipped.
    if (CService(sys, kBase, svc::AllAccess).EnumerateDependents(svc::StateActive).empty())
        GTEST_SKIP() << "this system lists no dependents of a service (Wine 8's "
                        "EnumDependentServicesW lists none); the fake proves the order";
    CService(sys, kBase, svc::AllAccess).Stop(true);
    EXPECT_EQ(services.State(kLeaf), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(services.State(kBase), static_cast<DWORD>(SERVICE_STOPPED));
    // The events file gives the order the services saw; the calls list gives the order in which
    // CService issued the stops.
    EXPECT_EQ(services.Events(), "start TM7xxTestSvcBase\nstart TM7xxTestSvcLeaf\n"
                                 "stop TM7xxTestSvcLeaf\nstop TM7xxTestSvcBase\n");
    EXPECT_EQ(sys.Calls(L"ScmStop"),
              (std::vector<std::wstring>{L"ScmStop " + kLeaf, L"ScmStop " + kBase}));
    EXPECT_EQ(sys.OpenScmHandles(), 0);
}

TEST(ServiceWin32Test, WaitHintIsClampedAndARisingCheckPointKeepsTheWaitGoing) {
    // A hint of 0 allows 5000 ms and a 60000 ms hint is capped at 30000 ms; a service that never
    // leaves pending makes Start throw after that time.
    for (const auto& [hint, allowed] : {std::pair<DWORD, uint64_t>{0, 5000}, {60000, 30000}}) {
        TestServices services;
        services.Behave(kBase, -1, hint, 0); // starts, and never gets there
        RecordingSystem sys;
        sys.fastClock = true; // every 200 ms poll takes 2 ms of real time
        CService service(sys, kBase, svc::AllAccess);
        // On the fast clock the wait is simulated, so neither case takes its full time for real.
        const uint64_t started = sys.Clock().NowMs();
        try {
            service.Start();
            ADD_FAILURE() << "no time-out for wait hint " << hint;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Service status change timed out");
        }
        const uint64_t waited = sys.Clock().NowMs() - started;
        EXPECT_GT(waited, allowed) << "hint " << hint;
        // 400 ms above the limit leaves room for the last 200 ms polls.
        EXPECT_LE(waited, allowed + 400) << "hint " << hint;
    }
    // Pending for 7 s with a wait hint of 0 (5 s), but a new check point every
    // 400 ms: the real wait goes on until the service is running.
    TestServices services;
    services.Behave(kBase, 7000, 0, 400);
    RecordingSystem sys;
    // fastClock is off here: the service really stays pending for 7 s, so real ticks are measured.
    const ULONGLONG started = GetTickCount64();
    EXPECT_NO_THROW(CService(sys, kBase, svc::AllAccess).Start());
    // 6000 ms, above the 5 s that a hint of 0 allows, shows the wait went on past that limit.
    EXPECT_GE(GetTickCount64() - started, 6000u);
    EXPECT_EQ(services.State(kBase), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST(ServiceWin32Test, MissingServiceAndInvalidManager) {
    RecordingSystem sys;
    try {
        // The constructor itself throws for a name that no service has.
        CService(sys, L"TM7xxNoSuchService", svc::AllAccess);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "OpenService failed");
    }
    EXPECT_THROW(CService(sys, nullptr, L"Spooler", svc::Stop), Exception);
    // Handles opened before a failed construction are closed again.
    EXPECT_EQ(sys.OpenScmHandles(), 0);
}

TEST(ServiceWin32Test, SpoolerRestartOnWinesSpooler) {
    RecordingSystem sys;
    auto log = std::make_shared<RecordingLogger>();
    RestartSpooler(sys, log, 0);
    EXPECT_EQ(log->rows(), (std::vector<LogRow>{{LogLevel::Info, L"Initiating spooler restart"},
                                                {LogLevel::Info, L"Connected to SCM"},
                                                {LogLevel::Success, L"Spooler stopped"},
                                                {LogLevel::Success, L"Spooler started"}}));
    // Plain Win32 calls, not going through the recorder, confirm that the spooler runs again.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE spooler = OpenServiceW(scm, L"Spooler", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(spooler, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    CloseServiceHandle(spooler);
    CloseServiceHandle(scm);
    EXPECT_EQ(sys.OpenScmHandles(), 0);
}
