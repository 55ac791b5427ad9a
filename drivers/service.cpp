/*
 * Controls a Windows service through the IDriverSystem service-control calls. A CService opens the
 * service manager and the named service, or it reuses a manager handle that another CService
 * shares. It holds both in shared handles that call ScmClose when the last owner goes. Stop and
 * Start first wait out a pending stop with WaitWhilePending and act only when the state calls for
 * it. They then wait for the new state to settle, with a timeout taken from the service's wait
 * hint. RestartSpooler runs a stop and then a start of the spooler, logging each step.
 */
#include "drivers/service.h"

#include <algorithm>

#include "common/exception.h"
#include "common/text.h"

namespace orva::common {

namespace {
constexpr uint32_t kPollMs = 200;

CService::SharedHandle Share(IDriverSystem& system, SysHandle handle) {
    // The deleter captures system by reference, so the IDriverSystem must outlive every copy of
    // the handle.
    return CService::SharedHandle(new SysHandle(handle), [&system](const SysHandle* h) {
        system.ScmClose(*h);
        delete h;
    });
}
} // namespace

uint32_t ClampWaitHint(uint32_t waitHint) {
    // Example: a wait hint of 0 gives 5000 ms and one of 60000 gives 30000 ms.
    return std::clamp<uint32_t>(waitHint, 5000, 30000);
}

CService::CService(IDriverSystem& system, const std::wstring& name, uint32_t desiredAccess)
    : system_(&system) {
    const SysHandle manager = system.ScmOpenManager();
    // If the service open below throws, manager_ already owns the manager handle and closes it
    // while the throw unwinds.
    if (manager == 0)
        throw Exception("OpenSCManager failed");
    manager_ = Share(system, manager);
    const SysHandle service = system.ScmOpenService(manager, name, desiredAccess);
    if (service == 0)
        throw Exception("OpenService failed");
    service_ = Share(system, service);
    name_ = name;
}

CService::CService(IDriverSystem& system, SharedHandle manager, const std::wstring& name,
                   uint32_t desiredAccess)
    : system_(&system), manager_(std::move(manager)) {
    // A null or zero shared manager is refused before any service is opened.
    if (!manager_ || *manager_ == 0)
        throw Exception("SCM handle is invalid");
    const SysHandle service = system.ScmOpenService(*manager_, name, desiredAccess);
    if (service == 0)
        throw Exception("OpenService failed");
    service_ = Share(system, service);
    name_ = name;
}

void CService::WaitWhilePending(ServiceStatus& status, uint32_t pendingState) {
    if (!system_->ScmQueryStatus(*service_, status))
        throw Exception("QueryServiceStatus failed");
    IClock& clock = system_->Clock();
    uint64_t started = clock.NowMs();
    uint32_t allowed = ClampWaitHint(status.waitHint);
    uint32_t checkPoint = status.checkPoint;
    // Polls every kPollMs while the state stays pendingState. Example: with a hint of 10000 and
    // checkpoint 3, each query whose checkpoint rises above 3 restarts the 10-second window; 10
    // seconds without progress throws.
    while (status.currentState == pendingState) {
        clock.SleepMs(kPollMs);
        if (!system_->ScmQueryStatus(*service_, status))
            throw Exception("QueryServiceStatus failed");
        if (status.checkPoint > checkPoint) {
            // The service is making progress: give it a fresh wait.
            started = clock.NowMs();
            allowed = ClampWaitHint(status.waitHint);
            checkPoint = status.checkPoint;
        } else if (clock.NowMs() - started > allowed) {
            throw Exception("Service status change timed out");
        }
    }
}

void CService::Stop(bool stopDependents) {
    ServiceStatus status;
    WaitWhilePending(status, svc::StopPending);
    // An already stopped service returns here without touching its dependents.
    if (status.currentState == svc::Stopped)
        return;
    if (stopDependents) {
        // Active dependents are stopped first, each with its own dependents, through a CService
        // that shares this manager handle.
        for (const DependentService& dependent : EnumerateDependents(svc::StateActive)) {
            CService service(*system_, manager_, dependent.serviceName,
                             svc::Stop | svc::EnumerateDependents | svc::QueryStatus);
            service.Stop(true);
        }
    }
    if (!system_->ScmStop(*service_, status))
        throw Exception("ControlService failed");
    WaitWhilePending(status, svc::StopPending);
}

void CService::Start(uint32_t argc, const wchar_t** argv) {
    ServiceStatus status;
    WaitWhilePending(status, svc::StopPending);
    // Any state other than Stopped, including running or start pending, returns without waiting.
    if (status.currentState != svc::Stopped)
        return;
    if (!system_->ScmStart(*service_, argc, argv))
        throw Exception("StartService failed");
    WaitWhilePending(status, svc::StartPending);
}

std::vector<DependentService> CService::EnumerateDependents(uint32_t stateFilter) {
    std::vector<DependentService> out;
    if (!system_->ScmEnumDependents(*service_, stateFilter, out))
        throw Exception("EnumDependentServices failed");
    return out;
}

bool RestartSpooler(IDriverSystem& system, const LoggerPtr& logger, WindowRef window) {
    // On any failure the spooler stays in whatever state it reached; for example, a failed start
    // after a successful stop leaves it stopped, and the result is false.
    const std::shared_ptr<void> busy = system.ShowBusy(window);
    logger->Show();
    logger->Log(LogLevel::Info, L"Initiating spooler restart");
    try {
        CService spooler(system, L"Spooler", svc::AllAccess);
        logger->Log(LogLevel::Info, L"Connected to SCM");
        spooler.Stop(true);
        logger->Log(LogLevel::Success, L"Spooler stopped");
        spooler.Start();
        logger->Log(LogLevel::Success, L"Spooler started");
        return true;
    } catch (const std::exception& e) {
        logger->Log(LogLevel::Error, L"Spooler restart failed: " + WidenBytes(e.what()));
        return false;
    }
}

} // namespace orva::common
