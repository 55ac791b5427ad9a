// Test helper: holds the printer lock for a key, for a while, in its own process.
// Usage: tm7xx-test-lockholder KEY HOLD_MS READY_FILE
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/exception.h"
#include "common/text.h"
#include "comms/printer_sync.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s KEY HOLD_MS READY_FILE\n", argv[0]);
        return 2;
    }
    try {
        orva::PrinterSync lock(orva::common::FromUtf8(argv[1]), 10000);
        std::ofstream(argv[3]) << "locked\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    } catch (const orva::common::Exception& e) {
        std::fprintf(stderr, "lock holder: %s\n", e.what());
        return 1;
    }
    return 0;
}
