// tm7xx-gui-printers: the Printers page and the printer details dialog over
// simulated printers, for `make gui` (tools/gui-shots.sh) to take pictures of.
// The printers are a device tree held in memory whose two online printers are
// simulators in this process, served on named pipes as a USB interface is;
// the third printer is unplugged.
//
//   tm7xx-gui-printers page      the main window on the Printers tab
//   tm7xx-gui-printers menu      the same, with a printer's context menu open
//                                (closed again after 8 s)
//   tm7xx-gui-printers tip       the same, with a printer's info tip
//   tm7xx-gui-printers details   the details dialog of the first printer, on Summary
//   tm7xx-gui-printers update    the details dialog of the tape printer, on
//                                Management, its network settings read ("R")
//                                and "PBB Update" started (the
//                                printer stays in its bootloader switch for 8 s)
//   tm7xx-gui-printers dpi       the main window on the Printers tab, then told
//                                that its DPI is 144 (as when it moves to a
//                                150% monitor)
//   tm7xx-gui-printers details-dpi   the details dialog of the tape printer on
//                                Management, its settings read ("R"), then told
//                                that its DPI is 144
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <fmt/xchar.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "app/printer_dialog.h"
#include "common/model_table.h"
#include "devices/device_enum.h"
#include "devices/device_tree.h"
#include "res/resource.h"
#include "sim/sim_server.h"
#include "sim/simulator.h"

using namespace orva;
using namespace orva::common;

namespace {

class QuietLogger : public ILogger {
  public:
    void Show() override {}
    void Log(LogLevel, std::wstring_view) override {}
    void Clear() override {}
};

struct Printer {
    int model;
    uint32_t number;
    const wchar_t* queue;
    bool online;
};

void AddPrinter(MemoryDeviceTree& tree, const Printer& p, const std::wstring& path) {
    const ModelRow& row = *FindModel(p.model);
    const GUID container{p.number, 0x5EED, 0x4B4B, {1, 2, 3, 4, 5, 6, 7, 8}};
    const std::wstring usbId = fmt::format(L"USB\\VID_{:04X}&PID_{:04X}\\2026{:04}", kMakerVendorId,
                                           row.productId, p.number);
    const std::wstring printerId = fmt::format(L"USBPRINT\\ORVA{}\\7&{}", p.model, p.number);
    auto common = [&](DevInst n, const std::wstring& name, const std::wstring& instance,
                      const std::wstring& parent, const wchar_t* cls) {
        tree.SetString(n, devpkey::Name, name);
        tree.SetString(n, devpkey::DeviceDesc, name);
        tree.SetString(n, devpkey::Class, cls);
        tree.SetGuid(n, devpkey::ContainerId, container);
        tree.SetString(n, devpkey::InstanceId, instance);
        tree.SetString(n, devpkey::Parent, parent);
        tree.SetBool(n, devpkey::IsPresent, p.online);
    };
    const DevInst usb = tree.AddNode(devclass::Usb, p.online ? 0x0180200A : 0x01802400);
    tree.SetMultiString(
        usb, devpkey::HardwareIds,
        {fmt::format(L"USB\\VID_{:04X}&PID_{:04X}&REV_0100", kMakerVendorId, row.productId)});
    common(usb, L"USB Printing Support", usbId, L"USB\\ROOT_HUB30\\4&2B1C&0&0", L"USB");
    tree.AddInterface(devclass::UsbPrintInterface, usb, p.online ? kSpintActive : 0, path);
    const DevInst printer = tree.AddNode(devclass::Printer);
    tree.SetMultiString(printer, devpkey::HardwareIds, {std::wstring(row.hardwareId)});
    common(printer, std::wstring(row.displayName), printerId, usbId, L"Printer");
    tree.SetString(printer, devpkey::DriverVersion, L"3.1.0.7");
    tree.SetFileTime(printer, devpkey::DriverDate, FILETIME{1521470976, 31092419});
    const DevInst queue = tree.AddNode(devclass::PrintQueue);
    tree.SetString(queue, devpkey::DrvPkgModel, std::wstring(row.displayName));
    tree.SetString(queue, devpkey::Manufacturer, L"ORVA");
    common(queue, p.queue, fmt::format(L"SWD\\PRINTENUM\\{{5EED-{}}}", p.number), printerId,
           L"PrintQueue");
}

// What the timers reach.
CMainDialog* g_main = nullptr;
CPrinterDialog* g_details = nullptr;
std::wstring g_scene;
HWND g_tip = nullptr;
std::wstring g_tipText;

HWND PrintersPage() {
    return g_main != nullptr ? g_main->pages().Page(0) : nullptr;
}

POINT RowCentre(HWND list, int row) {
    RECT r{LVIR_LABEL, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    return POINT{r.left + 20, (r.top + r.bottom) / 2};
}

void CALLBACK EndTheMenu(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    EndMenu();
}

// Wine's list view asks for no info tips: this stands in for it, asking the
// page for the tip text as the list view does and showing it where the list
// view would, below the pointer on the first tile.
void ShowInfoTip(HWND page, HWND list) {
    std::vector<wchar_t> buffer(4096, L'\0');
    NMLVGETINFOTIPW request{};
    request.hdr.hwndFrom = list;
    request.hdr.idFrom = IDC_PRINTERS_LIST;
    request.hdr.code = LVN_GETINFOTIPW;
    request.pszText = buffer.data();
    request.cchTextMax = static_cast<int>(buffer.size());
    request.iItem = 0;
    SendMessageW(page, WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&request));
    // Wine's tooltip draws a tab as a box where Windows' leaves room: the
    // stand-in spaces them out itself.
    for (const wchar_t* c = buffer.data(); *c != L'\0'; ++c)
        g_tipText += *c == L'\t' ? std::wstring(L"  ") : std::wstring(1, *c);

    g_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, list,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = list;
    tool.uId = 1;
    tool.lpszText = g_tipText.data();
    SendMessageW(g_tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(g_tip, TTM_SETMAXTIPWIDTH, 0, 1200);
    // The list's own font, which has the bullet the tip's rows begin with.
    SendMessageW(g_tip, WM_SETFONT, SendMessageW(list, WM_GETFONT, 0, 0), FALSE);
    POINT at = RowCentre(list, 0);
    at.y += 16;
    ClientToScreen(list, &at);
    SendMessageW(g_tip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, at.y));
    SendMessageW(g_tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

// What the system does when a window moves to a monitor of another DPI: asks
// the window for its size there (the window scaled, unless it answers), then
// tells it the DPI with its rectangle at that size. In this process, because
// both messages carry pointers that no other process's could.
void ChangeDpi(HWND window, int dpi) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int old = static_cast<int>(GetDpiForWindow(window));
    SIZE size{MulDiv(rect.right - rect.left, dpi, old), MulDiv(rect.bottom - rect.top, dpi, old)};
    SendMessageW(window, WM_GETDPISCALEDSIZE, dpi, reinterpret_cast<LPARAM>(&size));
    RECT suggested{rect.left, rect.top, rect.left + size.cx, rect.top + size.cy};
    SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

void CALLBACK Act(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (g_scene == L"dpi" && g_main != nullptr) {
        ChangeDpi(g_main->hwnd(), 144);
        return;
    }
    if (g_scene == L"details-dpi" && g_details != nullptr) {
        const HWND mgmt = g_details->pages().Page(1);
        SendMessageW(mgmt, WM_COMMAND, MAKEWPARAM(IDC_MGMT_READ, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(mgmt, IDC_MGMT_READ)));
        ChangeDpi(g_details->hwnd(), 144);
        return;
    }
    if (g_scene == L"menu" || g_scene == L"tip") {
        const HWND page = PrintersPage();
        const HWND list = GetDlgItem(page, IDC_PRINTERS_LIST);
        if (g_scene == L"tip") {
            ShowInfoTip(page, list);
            return;
        }
        // The right click on the first tile, as the list view reports it.
        NMITEMACTIVATE click{};
        click.hdr.hwndFrom = list;
        click.hdr.idFrom = IDC_PRINTERS_LIST;
        click.hdr.code = NM_RCLICK;
        click.iItem = 0;
        click.ptAction = RowCentre(list, 0);
        SetTimer(nullptr, 0, 8000, EndTheMenu);
        SendMessageW(page, WM_NOTIFY, IDC_PRINTERS_LIST, reinterpret_cast<LPARAM>(&click));
    } else if (g_scene == L"update" && g_details != nullptr) {
        // "R" first, so that the page shows the printer's network settings,
        // then "PBB Update".
        const HWND mgmt = g_details->pages().Page(1);
        for (int button : {IDC_MGMT_READ, IDC_MGMT_UPDATE})
            SendMessageW(mgmt, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(mgmt, button)));
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    g_scene = argc >= 2 ? argv[1] : L"page";
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_COOL_CLASSES |
                                                        ICC_BAR_CLASSES | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&controls);
    CoInitialize(nullptr);

    sim::SimOptions deskOptions;
    deskOptions.model = 1;
    deskOptions.versionText = "TM-DESK";
    sim::SimOptions tapeOptions;
    tapeOptions.model = 8;
    tapeOptions.versionText = "TD-BENCH";
    tapeOptions.versionNumbers = {2, 4, 11, 7};
    tapeOptions.restartDelayMs = 8000;
    sim::PrinterSimulator desk(deskOptions), tape(tapeOptions);
    const std::string suffix = std::to_string(GetCurrentProcessId());
    std::unique_ptr<sim::SimServer> deskServer, tapeServer;
    try {
        deskServer = sim::StartPipeServer(desk, "tm7xx-shots-desk-" + suffix);
        tapeServer = sim::StartPipeServer(tape, "tm7xx-shots-tape-" + suffix);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tm7xx-gui-printers: %s\n", e.what());
        return 1;
    }
    const std::wstring pipe = L"\\\\.\\pipe\\";
    MemoryDeviceTree tree;
    AddPrinter(tree, {1, 1, L"Front desk", true},
               pipe + fmt::format(L"tm7xx-shots-desk-{}", GetCurrentProcessId()));
    AddPrinter(tree, {8, 2, L"Tape bench", true},
               pipe + fmt::format(L"tm7xx-shots-tape-{}", GetCurrentProcessId()));
    AddPrinter(tree, {5, 3, L"Warehouse", false}, pipe + L"tm7xx-shots-unplugged");

    auto logger = std::make_shared<QuietLogger>();
    const bool tapeDetails = g_scene == L"update" || g_scene == L"details-dpi";
    if (g_scene == L"details" || tapeDetails) {
        TmFullDevList devices = Printers::GetAllDevices(tree, false);
        FULL_DEV_ENTRY* chosen = nullptr;
        for (auto& [key, entry] : devices)
            if (entry.model == (tapeDetails ? 8 : 1))
                chosen = &entry;
        if (chosen == nullptr)
            return 1;
        chosen->QueryFirmwareVersion();
        // An image of a plausible size, in the temporary folder.
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        const std::filesystem::path image = std::filesystem::path(temp) / "tm7xx-shots-fw.bin";
        {
            std::ofstream out(image, std::ios::binary);
            std::vector<char> bytes(65664);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>(i * 7);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        CPrinterDialog dialog(*chosen, logger, tapeDetails ? 1 : 0, [image](HWND) {
            return std::optional<std::wstring>(image.wstring());
        });
        g_details = &dialog;
        if (tapeDetails)
            SetTimer(nullptr, 0, 1000, Act);
        dialog.DoModal(nullptr);
        g_details = nullptr;
        std::filesystem::remove(image);
    } else {
        CPrintersPage::System printers;
        printers.listDevices = [&tree](bool rescan) {
            return Printers::GetAllDevices(tree, rescan);
        };
        printers.drivers = &SystemDriverApi();
        printers.chooseFile = [](HWND) { return std::optional<std::wstring>(); };
        printers.showDetails = [](const FULL_DEV_ENTRY&, HWND) {};
        printers.sendFile = [](const FULL_DEV_ENTRY&, const std::wstring&) {};
        CMainDialog dialog(logger, 0, std::move(printers));
        g_main = &dialog;
        if (g_scene != L"page")
            SetTimer(nullptr, 0, 1000, Act);
        dialog.DoModal(nullptr);
        g_main = nullptr;
        if (g_tip != nullptr)
            DestroyWindow(g_tip);
    }
    deskServer->Stop();
    tapeServer->Stop();
    CoUninitialize();
    return 0;
}
