// Writes two support bundles on a machine of fakes (tests/bundle/bundle_machine.h)
// for check_bundle.py to read back: OUT/ok.zip, and OUT/failing.zip, made while
// the inventory cannot be read, the driver store cannot be loaded and the
// extra printer does not listen. The machine's folders stay in OUT/machine.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "bundle/support_bundle.h"
#include "common/console_logger.h"
#include "common/file_path.h"
#include "tests/bundle/bundle_machine.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace orva;
    if (argc != 2) {
        std::fputs("usage: tm7xx-test-bundle-writer OUT\n", stderr);
        return 2;
    }
    const fs::path out = common::FsPathFromNarrow(argv[1]);
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out / "machine");
    test::BundleMachine machine(out / "machine");
    auto logger = std::make_shared<common::ConsoleLogger>(stdout);

    const bundle::BundleResult ok = bundle::WriteSupportBundle(common::FromFsPath(out / "ok.zip"),
                                                               machine.Sources(), {}, logger);

    machine.inventoryFails = true;
    machine.drivers.storeLoadError = common::winerror::ModNotFound;
    bundle::BundleSources failing = machine.Sources();
    failing.extraPrinters.front().endpoint.tcpPort = 1; // nothing listens there
    failing.operationalLog = nullptr;                   // the bundle's own rows
    const bundle::BundleResult failed =
        bundle::WriteSupportBundle(common::FromFsPath(out / "failing.zip"), failing, {}, logger);
    return ok.written && ok.failures.empty() && failed.written ? 0 : 1;
}
