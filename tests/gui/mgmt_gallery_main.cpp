// tm7xx-mgmt-gallery: shows the Management page of a model 8 printer played by
// tm7xx-sim.exe (started here, beside the build's tests folder) until it is
// closed, so that make gui can take its picture.
//
//   tm7xx-mgmt-gallery config   "Management": the values "R" read
//   tm7xx-mgmt-gallery update   "Management (update)": the same, with an update
//                               running (the printer stays away after its
//                               bootloader switch, so for five seconds the
//                               bar shows the marquee)
//   tm7xx-mgmt-gallery ended    "Management (ended)": an update whose printer
//                               never comes back from its bootloader switch
//                               (the simulator is ended), once the update has
//                               ended before its first block: the bar is empty
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/printer_mgmt_page.h"
#include "comms/printer_protocol.h"
#include "devices/device_records.h"
#include "print/send_file.h"
#include "res/resource.h"
#include "tests/gui/controls_test_ids.h"
#include "ui/dialog.h"

namespace {

using namespace orva;

class NoLogger : public common::ILogger {
  public:
    void Show() override {}
    void Log(common::LogLevel, std::wstring_view) override {}
    void Clear() override {}
};

class Host : public ui::DialogImpl {
  public:
    Host(CPrinterMgmtPage& page, std::wstring title)
        : DialogImpl(IDD_T_PAGE_HOST), page_(page), title_(std::move(title)) {}
    // Renames the window "Management (ended)" once the update has ended.
    void WatchForTheEnd() { SetTimer(hwnd(), kEndWatch, 200, nullptr); }

  protected:
    bool OnInitDialog(HWND) override {
        SetWindowTextW(hwnd(), title_.c_str());
        page_.Create(hwnd());
        EnableWindow(page_.hwnd(), TRUE);
        ShowWindow(page_.hwnd(), SW_SHOW);
        return false;
    }
    bool OnCommand(int id, int, HWND) override { return id == IDCANCEL ? (Close(), true) : false; }
    bool OnClose() override {
        Close();
        return true;
    }
    void OnDestroy() override { PostQuitMessage(0); }
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (message == WM_TIMER && wParam == kEndWatch) {
            // The title tells make gui when the ended update can be pictured.
            if (!page_.IsUpdating()) {
                KillTimer(hwnd(), kEndWatch);
                SetWindowTextW(hwnd(), L"Management (ended)");
            }
            return true;
        }
        if (message == WM_TIMER) {
            Close();
            return true;
        }
        return DialogImpl::HandleMessage(message, wParam, lParam, result);
    }

  private:
    static constexpr UINT_PTR kEndWatch = 2;

    // Asked to close during the update, the gallery waits for its end instead
    // of showing the page's warning (nobody would answer it).
    void Close() {
        if (page_.IsUpdating()) {
            SetTimer(hwnd(), 1, 200, nullptr);
            return;
        }
        End(IDCANCEL);
    }
    CPrinterMgmtPage& page_;
    std::wstring title_;
};

struct Process {
    PROCESS_INFORMATION info{};
    ~Process() {
        if (info.hProcess != nullptr) {
            TerminateProcess(info.hProcess, 0);
            WaitForSingleObject(info.hProcess, 5000);
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
};

std::filesystem::path OwnFolder() {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const bool ended = argc >= 2 && std::wcscmp(argv[1], L"ended") == 0;
    const bool update = ended || (argc >= 2 && std::wcscmp(argv[1], L"update") == 0);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                       ICC_INTERNET_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    CoInitialize(nullptr);

    const std::wstring pipe = L"tm7xx-gallery-" + std::to_wstring(GetCurrentProcessId());
    std::wstring command = L"\"" + (OwnFolder().parent_path() / L"tm7xx-sim.exe").wstring() +
                           L"\" --pipe " + pipe + L" --model 8 --restart-ms 60000 --quiet";
    Process sim;
    STARTUPINFOW startup{sizeof startup};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &sim.info))
        return 1;
    const std::wstring path = L"\\\\.\\pipe\\" + pipe;
    for (int i = 0; i < 100 && !WaitNamedPipeW(path.c_str(), 100); ++i)
        Sleep(100);

    common::FULL_DEV_ENTRY entry;
    entry.model = 8;
    entry.devicePath = path;
    entry.isPresent = true;
    entry.printers.emplace_back();
    entry.printers.back().printer.name = L"ORVA Tagdeck Office 820";
    // The printer's configuration as a technician might find it: both IP
    // versions, IPv4 by hand, IPv6 by DHCP.
    common::NetworkConfig config;
    config.ipVersions = common::NetworkConfig::IpVersions::Both;
    config.ipv6Dhcp = true;
    config.ipv4Address = 0xC0A8011E;
    config.ipv4Mask = 0xFFFFFF00;
    config.ipv4Gateway = 0xC0A80101;
    config.ipv6Address = *common::ParseIpv6("2001:db8:4d2::1e");
    config.ipv6Mask = *common::ParseIpv6("ffff:ffff:ffff:ffff::");
    config.ipv6Gateway = *common::ParseIpv6("fe80::1");
    try {
        common::WriteNetworkConfig(UsbEndpointOf(entry), config);
    } catch (const std::exception&) {
        return 1;
    }

    const std::filesystem::path image =
        std::filesystem::temp_directory_path() / (pipe + L"-fw.bin");
    std::ofstream(image, std::ios::binary) << std::string(65664, '\x5A');

    int status = 0;
    {
        CPrinterMgmtPage page(entry, std::make_shared<NoLogger>(),
                              [&](HWND) { return std::optional<std::wstring>(image.wstring()); });
        Host host(page, ended    ? L"Management (ending)"
                        : update ? L"Management (update)"
                                 : L"Management");
        if (host.Create(nullptr) == nullptr) {
            status = 1;
        } else {
            SendMessageW(GetDlgItem(page.hwnd(), IDC_MGMT_READ), BM_CLICK, 0, 0);
            if (update)
                SendMessageW(GetDlgItem(page.hwnd(), IDC_MGMT_UPDATE), BM_CLICK, 0, 0);
            if (ended) {
                // The printer goes away for good during its bootloader switch.
                Sleep(1500);
                TerminateProcess(sim.info.hProcess, 0);
                host.WatchForTheEnd();
            }
            ShowWindow(host.hwnd(), SW_SHOW);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                if (!IsDialogMessageW(host.hwnd(), &message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove(image, ignored);
    CoUninitialize();
    return status;
}
