// The real Win32 system with a record of the calls the logic makes: every call
// goes to SystemDriverApi(); service, printer and process calls are noted with
// their subject, and open handles are counted. With fastClock, the service
// waits' sleeps take 1/100 of their time while the clock moves by the whole.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "common/clock.h"
#include "drivers/driver_system.h"

namespace orva::test {

// Open and close pairs move counters that read 0 once every handle opened here was also closed
// here.
class RecordingSystem : public common::IDriverSystem {
  public:
    // Read on every Clock() call, so set it before the code under test first asks for the clock.
    bool fastClock = false;
    std::vector<std::wstring> calls;

    // Keeps the calls that start with prefix, in order; rfind at position 0 is a prefix test, so
    // "ScmStop" would also match a longer call name beginning with it.
    std::vector<std::wstring> Calls(std::wstring_view prefix) const {
        std::vector<std::wstring> out;
        for (const std::wstring& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
    // Opens minus closes; the tests expect 0 once the objects they made are gone.
    int OpenScmHandles() const { return scmHandles_; }
    int OpenPrinterHandles() const { return printerHandles_; }
    int OpenProcessHandles() const { return processHandles_; }

    common::IClock& Clock() override {
        if (fastClock)
            return fast_;
        return real().Clock();
    }
    // Only a non-null handle counts, so a failed open leaves the count alone.
    common::SysHandle ScmOpenManager() override {
        const auto h = real().ScmOpenManager();
        if (h)
            ++scmHandles_;
        return h;
    }
    common::SysHandle ScmOpenService(common::SysHandle m, const std::wstring& name,
                                     uint32_t access) override {
        const auto h = real().ScmOpenService(m, name, access);
        if (h) {
            ++scmHandles_;
            // Remembered so that later stop, start and dependents calls can be logged with the
            // service they concern.
            names_[h] = name;
        }
        return h;
    }
    // Decrements on every close without checking the handle, so closing one not opened here drives
    // the count below 0.
    void ScmClose(common::SysHandle h) override {
        --scmHandles_;
        names_.erase(h);
        real().ScmClose(h);
    }
    bool ScmQueryStatus(common::SysHandle s, common::ServiceStatus& st) override {
        return real().ScmQueryStatus(s, st);
    }
    bool ScmStop(common::SysHandle s, common::ServiceStatus& st) override {
        // names_[s] inserts an empty name for a handle unknown here, so such a call is logged as
        // just "ScmStop ".
        calls.push_back(L"ScmStop " + names_[s]);
        return real().ScmStop(s, st);
    }
    bool ScmStart(common::SysHandle s, uint32_t argc, const wchar_t** argv) override {
        calls.push_back(L"ScmStart " + names_[s]);
        return real().ScmStart(s, argc, argv);
    }
    bool ScmEnumDependents(common::SysHandle s, uint32_t filter,
                           std::vector<common::DependentService>& out) override {
        calls.push_back(L"ScmEnumDependents " + names_[s]);
        return real().ScmEnumDependents(s, filter, out);
    }
    uint32_t SpoolOpenPrinter(const std::wstring& name, common::SysHandle& p) override {
        calls.push_back(L"SpoolOpenPrinter " + name);
        const uint32_t e = real().SpoolOpenPrinter(name, p);
        // A printer open returns an error code, and only 0 counts as an open handle.
        if (e == 0)
            ++printerHandles_;
        return e;
    }
    std::vector<common::PrintJob> SpoolEnumJobs(common::SysHandle p, uint32_t f,
                                                uint32_t c) override {
        return real().SpoolEnumJobs(p, f, c);
    }
    uint32_t SpoolDeleteJob(common::SysHandle p, uint32_t id) override {
        // Job ids are logged in decimal, e.g. "SpoolDeleteJob 7".
        calls.push_back(L"SpoolDeleteJob " + std::to_wstring(id));
        return real().SpoolDeleteJob(p, id);
    }
    uint32_t SpoolDeletePrinter(common::SysHandle p) override {
        calls.push_back(L"SpoolDeletePrinter");
        return real().SpoolDeletePrinter(p);
    }
    void SpoolClosePrinter(common::SysHandle p) override {
        --printerHandles_;
        real().SpoolClosePrinter(p);
    }
    std::vector<common::SpoolerDriver> SpoolEnumDrivers() override {
        return real().SpoolEnumDrivers();
    }
    uint32_t SpoolDeleteDriver(const std::wstring& n) override {
        return real().SpoolDeleteDriver(n);
    }
    uint32_t SpoolDeleteDriverPackage(const std::wstring& p) override {
        return real().SpoolDeleteDriverPackage(p);
    }
    std::wstring SpoolDriverDirectory() override { return real().SpoolDriverDirectory(); }
    std::wstring SystemDirectory() override { return real().SystemDirectory(); }
    uint32_t UninstallDevice(const std::wstring& id, common::WindowRef w, bool& reboot) override {
        calls.push_back(L"UninstallDevice " + id);
        return real().UninstallDevice(id, w, reboot);
    }
    bool GetInfClass(const std::wstring& inf, GUID& g) override {
        return real().GetInfClass(inf, g);
    }
    uint32_t DiInstall(const std::wstring& inf, bool& reboot) override {
        return real().DiInstall(inf, reboot);
    }
    uint32_t DriverStoreLoad() override { return real().DriverStoreLoad(); }
    uint32_t DriverStoreEnumObjects(uint32_t t,
                                    std::vector<common::DriverStoreObject>& out) override {
        return real().DriverStoreEnumObjects(t, out);
    }
    uint32_t DriverStoreEnumPackages(std::vector<std::wstring>& out) override {
        return real().DriverStoreEnumPackages(out);
    }
    uint32_t DriverStoreGetProperty(uint32_t t, const std::wstring& n, const common::DevPropKey& k,
                                    uint8_t* b, uint32_t s, uint32_t& r) override {
        return real().DriverStoreGetProperty(t, n, k, b, s, r);
    }
    void ExecCommand(const std::wstring& line) override {
        // The whole command line is logged before it runs, so a test can match its exact text.
        calls.push_back(L"ExecCommand " + line);
        real().ExecCommand(line);
    }
    std::wstring PnpUtilPath() override { return real().PnpUtilPath(); }
    common::SysHandle RmStartSession() override { return real().RmStartSession(); }
    void RmRegisterFiles(common::SysHandle s, const std::vector<std::wstring>& f) override {
        real().RmRegisterFiles(s, f);
    }
    std::vector<uint32_t> RmGetList(common::SysHandle s) override { return real().RmGetList(s); }
    void RmEndSession(common::SysHandle s) override { real().RmEndSession(s); }
    common::SysHandle ProcOpen(uint32_t pid) override {
        const auto h = real().ProcOpen(pid);
        // Counted like service handles; ProcClose takes one off again.
        if (h)
            ++processHandles_;
        return h;
    }
    bool ProcImageName(common::SysHandle p, std::wstring& path) override {
        return real().ProcImageName(p, path);
    }
    bool ProcTerminate(common::SysHandle p, uint32_t code) override {
        calls.push_back(L"ProcTerminate");
        return real().ProcTerminate(p, code);
    }
    void ProcClose(common::SysHandle h) override {
        --processHandles_;
        real().ProcClose(h);
    }
    uint32_t FileExists(const std::wstring& p, bool& e) override { return real().FileExists(p, e); }
    uint32_t FileDelete(const std::wstring& p) override { return real().FileDelete(p); }
    bool ProductVersion(const std::wstring& p, uint32_t& ms, uint32_t& ls) override {
        return real().ProductVersion(p, ms, ls);
    }
    std::shared_ptr<void> ShowBusy(common::WindowRef w) override { return real().ShowBusy(w); }

  private:
    // Looked up on each call rather than stored, so every override reaches whatever
    // SystemDriverApi() returns at that moment.
    static common::IDriverSystem& real() { return common::SystemDriverApi(); }

    // Time moves only through SleepMs, by the full amount, while the thread sleeps a hundredth of
    // it: SleepMs(200) adds 200 to now_ and sleeps 2 ms; below 100 ms nothing is slept, because
    // the division truncates.
    class FastClock : public common::IClock {
      public:
        uint64_t NowMs() override { return now_; }
        void SleepMs(uint32_t ms) override {
            Sleep(ms / 100);
            now_ += ms;
        }

      private:
        // Waits measured as differences of NowMs, as the tests here measure them, do not depend on
        // this start value.
        uint64_t now_ = 1000;
    };

    // One clock per recorder, so its time keeps adding up across all the waits in one test.
    FastClock fast_;
    // Entries are dropped in ScmClose, so a handle value that is reused later does not carry an
    // old name.
    std::map<common::SysHandle, std::wstring> names_;
    int scmHandles_ = 0, printerHandles_ = 0, processHandles_ = 0;
};

} // namespace orva::test
