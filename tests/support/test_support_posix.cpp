#include "tests/support/test_support.h"

namespace orva::test {

std::unique_ptr<sim::SimServer> StartUsbStandIn(sim::PrinterSimulator& sim) {
    return sim::StartPtyServer(sim);
}

} // namespace orva::test
