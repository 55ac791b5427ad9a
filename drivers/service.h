// CService: a service handle with blocking stop and start that wait for the
// service to settle, and the spooler restart the Printers page runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/logger.h"
#include "drivers/driver_system.h"

namespace orva::common {

class CService {
  public:
    // A service control manager handle shared by a service and the dependents
    // opened through it; closed when its last holder goes.
    using SharedHandle = std::shared_ptr<const SysHandle>;

    // Opens its own manager handle, then the service. Throws Exception.
    CService(IDriverSystem& system, const std::wstring& name, uint32_t desiredAccess);
    // Opens the service through an existing manager handle. Throws Exception.
    CService(IDriverSystem& system, SharedHandle manager, const std::wstring& name,
             uint32_t desiredAccess);

    // Stops the service (its running dependents first when asked) and waits
    // until it has left the stop-pending state. A stopped service is left alone.
    void Stop(bool stopDependents);
    // Starts a stopped service and waits until it has left the start-pending
    // state. A running or starting service is left alone.
    void Start(uint32_t argc = 0, const wchar_t** argv = nullptr);
    // Polls until the service leaves the pending state.
    void WaitWhilePending(ServiceStatus& status, uint32_t pendingState);
    std::vector<DependentService> EnumerateDependents(uint32_t stateFilter);

    const std::wstring& Name() const { return name_; }

  private:
    IDriverSystem* system_;
    SharedHandle manager_;
    SharedHandle service_;
    std::wstring name_;
};

// The wait a service gets for its wait hint: 5000 to 30000 ms.
uint32_t ClampWaitHint(uint32_t waitHint);

// The Printers page's Restart Spooler: stop the spooler with its dependents and
// start it again, with the busy indicator on the window and its log rows. True
// when the spooler was stopped and started.
bool RestartSpooler(IDriverSystem& system, const LoggerPtr& logger, WindowRef window);

} // namespace orva::common
