// The simulator takes whatever a host sends, split anywhere.
#include "sim/simulator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orva::sim::PrinterSimulator sim;
    const size_t split = size == 0 ? 0 : data[0] % (size + 1);
    sim.Feed(data, split);
    sim.Feed(data + split, size - split);
    sim.EndOfConnection();
    return 0;
}
