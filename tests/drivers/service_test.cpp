// CService and the spooler restart against the fake system: what is called in
// which order, how long a pending service is waited for, and the failure texts.
#include <gtest/gtest.h>

#include <functional>

#include "common/exception.h"
#include "drivers/service.h"
#include "tests/drivers/fake_driver_system.h"

using namespace orva::common;
using orva::test::FakeDriverSystem;
using orva::test::LogRow;
using orva::test::RecordingLogger;

namespace {
ServiceStatus State(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0) {
    ServiceStatus s;
    s.currentState = state;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    return s;
}

FakeDriverSystem::Service Running() {
    FakeDriverSystem::Service s;
    s.status = State(svc::Running);
    return s;
}
} // namespace

TEST(ServiceTest, StopOfAStoppedAndStartOfARunningServiceCallNothing) {
    FakeDriverSystem sys;
    sys.services[L"Idle"].status = State(svc::Stopped);
    sys.services[L"Busy"] = Running();
    CService(sys, L"Idle", svc::AllAccess).Stop(true);
    CService(sys, L"Busy", svc::AllAccess).Start();
    EXPECT_TRUE(sys.CallsStartingWith(L"ControlService").empty());
    EXPECT_TRUE(sys.CallsStartingWith(L"StartService").empty());
    EXPECT_TRUE(sys.CallsStartingWith(L"EnumDependentServices").empty());
    EXPECT_EQ(sys.openServiceHandles, 0);
}

// The spooler is already stop-pending, so no stop control is sent. The test expects exactly two
// 200 ms sleeps, spent polling the queued pending statuses until the queued Stopped status is
// read.
TEST(ServiceTest, StopWhileStopPendingWaitsAndThenDoesNothing) {
    FakeDriverSystem sys;
    auto& s = sys.services[L"Spooler"];
    // Check point 1 with a 1000 ms wait hint. The queued statuses below are what later queries
    // return in turn.
    s.status = State(svc::StopPending, 1, 1000);
    s.queued = {State(svc::StopPending, 1, 1000), State(svc::StopPending, 2, 1000),
                State(svc::Stopped)};
    CService(sys, L"Spooler", svc::AllAccess).Stop(true);
    EXPECT_TRUE(sys.CallsStartingWith(L"ControlService").empty());
    EXPECT_EQ(sys.clock.sleeps, (std::vector<uint32_t>{200, 200}));
}

// Stopping a running service first stops each running dependent, deepest first. A dependent that
// is already stopped, such as Asleep, gets no control call.
TEST(ServiceTest, StopStopsRunningDependentsFirstLeavesFirst) {
    FakeDriverSystem sys;
    sys.services[L"Spooler"] = Running();
    sys.services[L"Spooler"].dependents = {L"Fax", L"Asleep"};
    sys.services[L"Fax"] = Running();
    sys.services[L"Fax"].dependents = {L"Leaf"};
    sys.services[L"Leaf"] = Running();
    sys.services[L"Asleep"].status = State(svc::Stopped);
    {
        CService spooler(sys, L"Spooler", svc::AllAccess);
        spooler.Stop(true);
    }
    EXPECT_EQ(sys.CallsStartingWith(L"ControlService"),
              (std::vector<std::wstring>{L"ControlService Stop Leaf", L"ControlService Stop Fax",
                                         L"ControlService Stop Spooler"}));
    // Dependents open with stop, enumerate and query rights through the same manager.
    EXPECT_EQ(sys.CallsStartingWith(L"OpenService Fax"),
              (std::vector<std::wstring>{L"OpenService Fax 0x2c"}));
    // Only one manager is opened for the whole tree, so dependents are opened through the
    // spooler's manager.
    EXPECT_EQ(sys.CallsStartingWith(L"OpenSCManager").size(), 1u);
    EXPECT_EQ(sys.services[L"Spooler"].status.currentState, svc::Stopped);
    // The manager closes last, after every service handle.
    EXPECT_EQ(sys.calls.back(), L"CloseServiceHandle scm");
    // Every service handle opened for the dependents has been closed again.
    EXPECT_EQ(sys.openServiceHandles, 0);
}

// A start that never leaves StartPending must time out. The length of the wait depends only on the
// hint, since the check point never rises.
TEST(ServiceTest, APendingServiceGetsItsWaitHintClampedTo5To30Seconds) {
    struct Case {
        uint32_t waitHint;
        uint64_t waited;
    };
    // Each expected wait is the hint clamped to 5000..30000 ms plus 200 ms. Hints 0 and 4999 give
    // 5200, 12000 gives 12200, and 60000 gives 30200.
    for (const Case c : {Case{0, 5200}, Case{4999, 5200}, Case{12000, 12200}, Case{60000, 30200}}) {
        FakeDriverSystem sys;
        auto& s = sys.services[L"Stuck"];
        s.status = State(svc::Stopped);
        // The single entry is what queries return after StartService, so the service stays pending
        // with check point 1 until the wait gives up.
        s.afterStart = {State(svc::StartPending, 1, c.waitHint)}; // and it never moves on
        CService service(sys, L"Stuck", svc::AllAccess);
        const uint64_t started = sys.clock.now;
        try {
            service.Start();
            ADD_FAILURE() << "no time-out for hint " << c.waitHint;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Service status change timed out");
            // A time-out carries no system error code, unlike a failed call.
            EXPECT_EQ(e.code(), 0u);
        }
        EXPECT_EQ(sys.clock.now - started, c.waited) << "hint " << c.waitHint;
    }
}

// With a wait hint of 0 the clamped limit is 5000 ms. Lasting 40 s without a throw shows that each
// new check point restarts that limit.
TEST(ServiceTest, ARisingCheckPointKeepsTheWaitGoing) {
    FakeDriverSystem sys;
    auto& s = sys.services[L"Slow"];
    s.status = State(svc::Running);
    // 40 s of stop-pending, a new check point every 4 s, then stopped.
    for (uint32_t step = 1; step <= 200; ++step)
        s.afterStop.push_back(State(svc::StopPending, 1 + step / 20, 0));
    s.afterStop.push_back(State(svc::Stopped));
    const uint64_t started = sys.clock.now;
    EXPECT_NO_THROW(CService(sys, L"Slow", svc::AllAccess).Stop(false));
    // 200 pending statuses at 200 ms each add up to at least 40000 ms on the fake clock.
    EXPECT_GE(sys.clock.now - started, 40000u);
}

// Each case turns on exactly one refusal in the fake system and checks the exact exception text
// with error code 0. Handles must be closed even when the call throws.
TEST(ServiceTest, EachRefusalThrowsItsText) {
    struct Case {
        const char* message;
        std::function<void(FakeDriverSystem&)> setUp;
        std::function<void(FakeDriverSystem&)> run;
    };
    auto stop = [](FakeDriverSystem& sys) { CService(sys, L"Spooler", svc::AllAccess).Stop(true); };
    auto start = [](FakeDriverSystem& sys) { CService(sys, L"Spooler", svc::AllAccess).Start(); };
    const Case cases[] = {
        {"OpenSCManager failed", [](FakeDriverSystem& s) { s.refuseManager = true; }, stop},
        {"OpenService failed", [](FakeDriverSystem& s) { s.services.erase(L"Spooler"); }, stop},
        {"QueryServiceStatus failed",
         [](FakeDriverSystem& s) { s.services[L"Spooler"].refuseQuery = true; }, stop},
        {"ControlService failed",
         [](FakeDriverSystem& s) { s.services[L"Spooler"].refuseControl = true; }, stop},
        {"EnumDependentServices failed",
         [](FakeDriverSystem& s) { s.services[L"Spooler"].refuseEnum = true; }, stop},
        {"StartService failed",
         [](FakeDriverSystem& s) {
             // The spooler must be stopped here, because Start on a running service calls nothing
             // and would never reach the refused StartService.
             s.services[L"Spooler"].status = State(svc::Stopped);
             s.services[L"Spooler"].refuseStart = true;
         },
         start},
        {"SCM handle is invalid", [](FakeDriverSystem&) {},
         [](FakeDriverSystem& sys) { CService(sys, nullptr, L"Spooler", svc::Stop); }},
    };
    for (const Case& c : cases) {
        FakeDriverSystem sys;
        // Every case starts from a running spooler before its set-up runs, so erasing the service
        // in set-up makes OpenService fail.
        sys.services[L"Spooler"] = Running();
        c.setUp(sys);
        try {
            c.run(sys);
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.code(), 0u);
        }
        // No service handle is left open after any failure, including a throw from the
        // constructor.
        EXPECT_EQ(sys.openServiceHandles, 0) << c.message;
    }
}

TEST(ServiceTest, SpoolerRestartRows) {
    const std::vector<LogRow> ok = {{LogLevel::Info, L"Initiating spooler restart"},
                                    {LogLevel::Info, L"Connected to SCM"},
                                    {LogLevel::Success, L"Spooler stopped"},
                                    {LogLevel::Success, L"Spooler started"}};
    // Both a running and a stopped spooler give the same four rows and end up running.
    for (const uint32_t state : {svc::Running, svc::Stopped}) {
        FakeDriverSystem sys;
        sys.services[L"Spooler"].status = State(state);
        auto log = std::make_shared<RecordingLogger>();
        RestartSpooler(sys, log, 0);
        EXPECT_EQ(log->rows(), ok);
        EXPECT_EQ(sys.services[L"Spooler"].status.currentState, svc::Running);
        // The busy indicator is shown exactly once and is no longer active when the restart
        // returns.
        EXPECT_EQ(sys.busyShown, 1);
        EXPECT_EQ(sys.busyActive, 0);
    }

    FakeDriverSystem denied;
    denied.refuseManager = true;
    auto log = std::make_shared<RecordingLogger>();
    // When the manager is refused, the failure text becomes an Error row prefixed with "Spooler
    // restart failed: ". No stop or start rows follow it.
    RestartSpooler(denied, log, 0);
    EXPECT_EQ(
        log->rows(),
        (std::vector<LogRow>{{LogLevel::Info, L"Initiating spooler restart"},
                             {LogLevel::Error, L"Spooler restart failed: OpenSCManager failed"}}));

    // A spooler that stops but will not start again stays stopped; the row says why.
    FakeDriverSystem stuck;
    stuck.services[L"Spooler"] = Running();
    stuck.services[L"Spooler"].refuseStart = true;
    log = std::make_shared<RecordingLogger>();
    RestartSpooler(stuck, log, 0);
    EXPECT_EQ(log->rows().back(),
              (LogRow{LogLevel::Error, L"Spooler restart failed: StartService failed"}));
    // The third row confirms that the stop succeeded before the start was refused.
    EXPECT_EQ(log->rows()[2], (LogRow{LogLevel::Success, L"Spooler stopped"}));
    EXPECT_EQ(stuck.services[L"Spooler"].status.currentState, svc::Stopped);
    // The busy indicator is cleared on the failure path as well.
    EXPECT_EQ(stuck.busyActive, 0);
}
