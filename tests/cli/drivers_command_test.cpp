// tm7xx spooler, drivers and uninstall against the fake system: what they print,
// their exit codes, and the confirmation a destructive command needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fmt/xchar.h>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/drivers_command.h"
#include "common/file_path.h"
#include "common/model_table.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "tests/drivers/fake_driver_system.h"
#include "tests/support/test_support.h"

using namespace orva;
using namespace orva::common;
using orva::test::FakeDriverSystem;

namespace {
// A stdio stream whose text can be read back.
class Stream {
  public:
    // std::tmpfile gives an anonymous read/write file, so the command under test writes through a
    // real FILE* and the test reads the bytes back afterwards.
    Stream() : f_(std::tmpfile()) {}
    ~Stream() { std::fclose(f_); }
    std::FILE* get() const { return f_; }
    std::string Text() const {
        // The flush pushes buffered output into the file before the rewind, so Text returns
        // everything written since the stream was made, not only what came since the last call;
        // the reuse of one Machine for several installs below relies on that.
        std::fflush(f_);
        std::rewind(f_);
        std::string s;
        char buffer[4096];
        size_t n;
        // Reading stops when fread returns 0 at end of file, which leaves the position at the end
        // so later writes append after the text already read.
        while ((n = std::fread(buffer, 1, sizeof buffer, f_)) > 0)
            s.append(buffer, n);
        return s;
    }
    void Write(const std::string& text) {
        // Rewinding after the write lets the command read the planted answer from its start, as a
        // prompt reads standard input.
        std::fputs(text.c_str(), f_);
        std::rewind(f_);
    }

  private:
    std::FILE* f_;
};

// A substring test, so row checks still pass when other rows come before or after them.
bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One fresh fake machine per case: each field starts clean, so a call or failure set up in one
// case cannot leak into another.
struct Machine {
    FakeDriverSystem sys;
    MemoryDeviceTree tree;
    Stream in, out, err;

    Machine() {
        // The spooler starts as Running, so a restart has a stop step and then a start step.
        sys.services[L"Spooler"].status.currentState = svc::Running;
        // One printer of the maker: USB node, printer node, queue "Shipping".
        const GUID container{9, 8, 7, {1, 2, 3, 4, 5, 6, 7, 8}};
        // Each of the three nodes gets the same container id and presence flag, plus its own name,
        // instance id and parent instance id; the parents chain the queue to the printer and the
        // printer to the USB node.
        auto common = [&](DevInst n, const std::wstring& name, const std::wstring& id,
                          const std::wstring& parent) {
            tree.SetString(n, devpkey::Name, name);
            tree.SetGuid(n, devpkey::ContainerId, container);
            tree.SetString(n, devpkey::InstanceId, id);
            tree.SetString(n, devpkey::Parent, parent);
            tree.SetBool(n, devpkey::IsPresent, true);
        };
        const DevInst usb = tree.AddNode(devclass::Usb);
        // The {:04X} spec writes the maker's vendor id as four upper-case hex digits, zero-padded,
        // in the USB hardware id.
        tree.SetMultiString(usb, devpkey::HardwareIds,
                            {fmt::format(L"USB\\VID_{:04X}&PID_0141&REV_0100", kMakerVendorId)});
        common(usb, L"USB Printing Support", L"USB\\A1", L"USB\\ROOT");
        tree.AddInterface(devclass::UsbPrintInterface, usb, kSpintActive, L"\\\\?\\usb#1");
        const DevInst prn = tree.AddNode(devclass::Printer);
        // The printer and queue take their hardware id and model name from model table entry 1, so
        // they match a model the commands know.
        tree.SetMultiString(prn, devpkey::HardwareIds, {std::wstring(FindModel(1)->hardwareId)});
        common(prn, L"ORVA Tagmate 750", L"USBPRINT\\P1", L"USB\\A1");
        const DevInst q = tree.AddNode(devclass::PrintQueue);
        tree.SetString(q, devpkey::DrvPkgModel, std::wstring(FindModel(1)->displayName));
        tree.SetString(q, devpkey::Manufacturer, L"ORVA");
        common(q, L"Shipping", L"SWD\\Q1", L"USBPRINT\\P1");
        // operator[] adds a default printer named "Shipping" to the fake spooler, which is the
        // name the uninstall cases look up.
        sys.printers[L"Shipping"];
        sys.nodes = {{L"SWD\\Q1", {}}, {L"USBPRINT\\P1", {true, 0}}, {L"USB\\A1", {}}};
    }
    // interactive says whether the command may prompt; answers are read from the in stream.
    cli::DriverCommandContext Context(bool interactive) {
        return {&sys, &tree, in.get(), interactive};
    }
};
} // namespace

TEST(DriversCommandTest, SpoolerRestartPrintsTheRowsAndItsOutcome) {
    Machine m;
    EXPECT_EQ(cli::RunSpooler({"restart"}, m.out.get(), m.err.get(), m.Context(false)), 0);
    const std::string text = m.out.Text();
    EXPECT_TRUE(Has(text, "Info    Initiating spooler restart\n")) << text;
    EXPECT_TRUE(Has(text, "Success Spooler stopped\n")) << text;
    EXPECT_TRUE(Has(text, "Success Spooler started\n")) << text;

    Machine denied;
    // With refuseManager set, opening the service manager fails, so the restart fails before any
    // stop or start.
    denied.sys.refuseManager = true;
    EXPECT_EQ(
        cli::RunSpooler({"restart"}, denied.out.get(), denied.err.get(), denied.Context(false)), 1);
    // Error rows go to standard error; the last line says why it exits 1.
    EXPECT_TRUE(Has(denied.err.Text(), "Error   Spooler restart failed: OpenSCManager failed\n"))
        << denied.err.Text();
    // Split of output: Info and Success rows go to out, Error rows and the closing explanation go
    // to err.
    EXPECT_FALSE(Has(denied.out.Text(), "Error")) << denied.out.Text();
    EXPECT_TRUE(Has(denied.err.Text(), "tm7xx: the spooler restart failed: Spooler restart failed: "
                                       "OpenSCManager failed\n"))
        << denied.err.Text();
}

TEST(DriversCommandTest, DriversShowListsThePageRowsAsTextAndJson) {
    Machine m;
    SpoolerDriver d;
    d.name = L"ORVA Tagmate 750";
    d.hardwareId = L"USBPRINT\\ORVATagmate_7501B2E";
    d.infPath = L"C:\\Windows\\INF\\oem5.inf";
    // The version packs four 16-bit fields from high to low: 0003, 0001, 0000, 0007, printed as
    // 3.1.0.7.
    d.driverVersion = 0x0003000100000007ull;
    // The Driver Date row below is this FILETIME as the command formats it.
    d.driverDate = FILETIME{1521470976, 31092419};
    m.sys.spoolerDrivers = {d};
    // A failing driver store load does not change the exit code of show: the page is still printed
    // with exit 0, and only an Error row goes to err.
    m.sys.storeLoadError = winerror::ModNotFound; // no drvstore.dll
    EXPECT_EQ(cli::RunDrivers({"show"}, m.out.get(), m.err.get(), m.Context(false)), 0);
    // An exact match, so any extra row, column width change or change of bullet glyph fails the
    // test.
    EXPECT_EQ(m.out.Text(), "Spooler Driver      ORVA Tagmate 750\n"
                            "  \u25CF Hardware ID     USBPRINT\\ORVATagmate_7501B2E\n"
                            "  \u25CF Inf Path        C:\\Windows\\INF\\oem5.inf\n"
                            "  \u25CF Driver Date     2024-03-05 06:07:08\n"
                            "  \u25CF Driver Version  3.1.0.7\n"
                            "\n"
                            "System32 cache      Not found\n"
                            "Spooler cache       Not found\n");
    EXPECT_TRUE(Has(m.err.Text(), "Error   Driver store fetch failed: ")) << m.err.Text();

    Machine j;
    // This machine has no spooler drivers, so the JSON holds only the two cache rows, each as a
    // property/value object.
    EXPECT_EQ(cli::RunDrivers({"show", "--json"}, j.out.get(), j.err.get(), j.Context(false)), 0);
    EXPECT_EQ(j.out.Text(), "[\n  {\"property\": \"System32 cache\", \"value\": \"Not found\"},\n"
                            "  {\"property\": \"Spooler cache\", \"value\": \"Not found\"}\n]\n");
}

TEST(DriversCommandTest, DestructiveCommandsAskOrNeedYes) {
    { // Nobody at a terminal and no --yes: a usage error, nothing touched.
        Machine m;
        // Without a terminal and without --yes no prompt can be asked, so both destructive
        // commands throw UsageError instead of acting.
        EXPECT_THROW(cli::RunDrivers({"remove"}, m.out.get(), m.err.get(), m.Context(false)),
                     cli::UsageError);
        EXPECT_THROW(cli::RunUninstall({"Shipping"}, m.out.get(), m.err.get(), m.Context(false)),
                     cli::UsageError);
        // The fake logs each system call it gets; no open-printer or uninstall call proves nothing
        // was touched before the refusal.
        EXPECT_TRUE(m.sys.CallsStartingWith(L"SpoolOpenPrinter").empty() &&
                    m.sys.CallsStartingWith(L"OpenPrinter").empty());
        EXPECT_TRUE(m.sys.CallsStartingWith(L"UninstallDevice").empty());
    }
    { // The person says no.
        Machine m;
        m.in.Write("n\n");
        // Anything but yes is a refusal: exit 1, the question shown on err, and no node
        // uninstalled.
        EXPECT_EQ(cli::RunUninstall({"Shipping"}, m.out.get(), m.err.get(), m.Context(true)), 1);
        EXPECT_TRUE(Has(m.err.Text(), "Remove the printer 'Shipping' from this machine? [y/N]"));
        EXPECT_TRUE(m.sys.CallsStartingWith(L"UninstallDevice").empty());
    }
    { // The person says yes.
        Machine m;
        m.in.Write("y\n");
        EXPECT_EQ(cli::RunUninstall({"Shipping"}, m.out.get(), m.err.get(), m.Context(true)), 0);
        const std::string text = m.out.Text();
        EXPECT_TRUE(Has(text, "=== NEW DELETE TRANSACTION FOR 1 PRINTERS / 1 QUEUES ===")) << text;
        EXPECT_TRUE(Has(text, "Success Printer 'Shipping' deleted in Spooler")) << text;
        EXPECT_TRUE(Has(text, "Info    All tasks done. Reboot is needed by 1 removed instances.\n"))
            << text;
        // After a successful removal the fake's busyActive count is back at zero.
        EXPECT_EQ(m.sys.busyActive, 0);
    }
    { // --yes runs the whole driver removal without asking.
        Machine m;
        EXPECT_EQ(cli::RunDrivers({"remove", "--yes"}, m.out.get(), m.err.get(), m.Context(false)),
                  0);
        EXPECT_TRUE(Has(m.out.Text(), "Info    All tasks done. Reloading driver info.\n"));
        // Removing the drivers uninstalls all three fake nodes, so the node map ends empty.
        EXPECT_TRUE(m.sys.nodes.empty());
    }
    { // A name nobody has.
        Machine m;
        EXPECT_EQ(
            cli::RunUninstall({"Nowhere", "--yes"}, m.out.get(), m.err.get(), m.Context(false)), 1);
        EXPECT_TRUE(Has(m.err.Text(), "no printer named 'Nowhere'"));
    }
}

// A removal that ran to its end with failed steps is no success: exit 1, the
// Error rows on standard error and a last line that says so.
TEST(DriversCommandTest, FailedStepsMakeTheRemovalExitOne) {
    {
        Machine m;
        // Making the driver store unreadable turns one removal step into a failure while the other
        // steps still run to the end.
        m.sys.storeLoadError = winerror::ModNotFound; // the driver store cannot be read
        EXPECT_EQ(cli::RunDrivers({"remove", "--yes"}, m.out.get(), m.err.get(), m.Context(false)),
                  1);
        const std::string err = m.err.Text();
        EXPECT_TRUE(Has(err, "Error   Driver store ")) << err;
        EXPECT_FALSE(Has(m.out.Text(), "Error ")) << m.out.Text();
        EXPECT_TRUE(Has(m.out.Text(), "Info    All tasks done. Reloading driver info.\n"));
        // size() - 2 skips the final newline, so rfind finds the newline that ends the line before
        // the last; +1 is where the last line starts, or 0 when err holds one line.
        const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
        // rfind(prefix, 0) == 0 is a starts-with check on the last line.
        EXPECT_EQ(last.rfind("tm7xx: the driver removal ran to its end, but ", 0), 0u) << err;
        EXPECT_TRUE(Has(last, " failed (see the Error row")) << last;
    }
    {
        Machine m;
        // Error 5 on the printer node makes only that uninstall step fail, hence "1 step" in the
        // singular.
        m.sys.nodes[L"USBPRINT\\P1"].error = 5; // the printer node cannot be uninstalled
        EXPECT_EQ(
            cli::RunUninstall({"Shipping", "--yes"}, m.out.get(), m.err.get(), m.Context(false)),
            1);
        const std::string err = m.err.Text();
        EXPECT_TRUE(Has(err, "tm7xx: the printer's removal ran to its end, but 1 step failed (see "
                             "the Error row above)\n"))
            << err << m.out.Text();
    }
}

TEST(DriversCommandTest, InstallTakesTheInfsWholePath) {
    test::TempDir dir;
    // Each fake INF holds only the two bytes "[]"; the command checks for a file that exists, and
    // the class comes from the fake, not from the contents.
    test::WriteFileBytes(dir / "tm7xx.inf", {'[', ']'});
    test::WriteFileBytes(dir / "other.inf", {'[', ']'});
    // A folder named like an INF tests the path that is a directory rather than a file.
    std::filesystem::create_directory(dir / "package.inf");
    const std::filesystem::path previous = std::filesystem::current_path();
    // The command is given bare names, so the working directory moves to the temp folder for them
    // to resolve against.
    std::filesystem::current_path(dir.path()); // a name as given, relative to here
    Machine m;
    const std::wstring inf = FromFsPath(std::filesystem::absolute("tm7xx.inf"));
    // The fake gives the printer class only to the absolute path, so install succeeds only if the
    // command widens the name to its whole path first.
    m.sys.infClasses[inf] = devclass::Printer;
    m.sys.installReboot = true;
    EXPECT_EQ(cli::RunDrivers({"install", "tm7xx.inf"}, m.out.get(), m.err.get(), m.Context(false)),
              0);
    EXPECT_TRUE(Has(m.out.Text(), "Success Driver installed. Reboot needed: true\n"))
        << m.out.Text();
    // Exactly one install call reached the fake, and it carried the absolute path.
    EXPECT_EQ(m.sys.CallsStartingWith(L"InstallDriver"),
              (std::vector<std::wstring>{L"InstallDriver " + inf}));
    // Not a printer driver: a Warning row on standard error, and a last line.
    EXPECT_EQ(cli::RunDrivers({"install", "other.inf"}, m.out.get(), m.err.get(), m.Context(false)),
              1);
    EXPECT_TRUE(Has(m.err.Text(), "Inf file is not a printer driver: ")) << m.err.Text();
    EXPECT_TRUE(Has(m.err.Text(), "tm7xx: the driver was not installed")) << m.err.Text();
    // A name that is no file is said to be none, and the installer is not asked.
    for (const auto& [name, says] :
         {std::pair<std::string, std::string>{"missing.inf", "tm7xx: missing.inf does not exist\n"},
          {"package.inf", "tm7xx: package.inf is a folder; give the driver's INF file in it\n"}}) {
        Machine n;
        EXPECT_EQ(cli::RunDrivers({"install", name}, n.out.get(), n.err.get(), n.Context(false)),
                  1);
        // An exact match: the one line is all that is printed, with no rows before it.
        EXPECT_EQ(n.err.Text(), says);
        EXPECT_TRUE(n.sys.CallsStartingWith(L"InstallDriver").empty());
    }
    EXPECT_THROW(cli::RunDrivers({"install"}, m.out.get(), m.err.get(), m.Context(false)),
                 cli::UsageError);
    // The working directory goes back so later tests do not run inside the temp folder.
    std::filesystem::current_path(previous);
}

#if !defined(_WIN32)
TEST(DriversCommandTest, WithoutWindowsTheCommandsSaySoAndExit2) {
    for (const std::vector<std::string>& words : {std::vector<std::string>{"spooler", "restart"},
                                                  {"drivers", "show"},
                                                  {"drivers", "remove", "--yes"},
                                                  {"uninstall", "Shipping", "--yes"}}) {
        Stream out, err;
        // Off Windows each of the four command lines exits 2 with a "needs Windows" message;
        // words[0] names the failing case.
        EXPECT_EQ(cli::RunCli(words, out.get(), err.get()), 2) << words[0];
        EXPECT_TRUE(Has(err.Text(), "needs Windows")) << err.Text();
    }
}
#endif
