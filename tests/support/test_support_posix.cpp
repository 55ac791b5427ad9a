#include "tests/support/test_support.h"

namespace orva::test {

std::unique_ptr<sim::SimServer> StartUsbStandIn(sim::PrinterSimulator& sim) {
    // Behind a link, so the stand-in can vanish and come back as a restarting
    // printer's device node does.
    return sim::StartPtyServer(
        sim, (std::filesystem::temp_directory_path() / UniqueName("tm7xx-usb")).string());
}

bool RunningUnderWine() { return false; }

} // namespace orva::test

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace orva::test {

DeafStandIn::DeafStandIn() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master);
    ::unlockpt(master);
    char name[128] = {};
    ::ptsname_r(master, name, sizeof name);
    endpoint_ = name;
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    handles_[0] = master;
    handles_[1] = slave;
}

DeafStandIn::~DeafStandIn() {
    for (intptr_t h : handles_)
        if (h >= 0)
            ::close(static_cast<int>(h));
}

} // namespace orva::test
