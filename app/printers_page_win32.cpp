#include "app/printers_page.h"

#include <shellapi.h>
#include <windowsx.h>

#include <fmt/xchar.h>

#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "app/add_network_printer_dialog.h"
#include "app/printer_dialog.h"
#include "common/exception.h"
#include "common/model_table.h"
#include "common/text.h"
#include "devices/device_enum.h"
#include "devices/device_tree.h"
#include "drivers/removal.h"
#include "drivers/service.h"
#include "print/send_file.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {

constexpr ui::ResizeEntry kResizeMap[] = {
    {IDC_PRINTERS_LIST, ui::SizeX | ui::SizeY},
    {IDC_PRINTERS_REFRESH, ui::MoveY},
    {IDC_PRINTERS_RESTART_SPOOLER, ui::MoveX | ui::MoveY},
};

// The tile pictures by model number; model 4 has no picture of its own and
// shares the generic one with unsupported devices.
constexpr int kTileIcons[] = {IDI_TILE_GENERIC, IDI_TILE_MODEL1, IDI_TILE_MODEL2, IDI_TILE_MODEL3,
                              IDI_TILE_GENERIC, IDI_TILE_MODEL5, IDI_TILE_MODEL6, IDI_TILE_MODEL7,
                              IDI_TILE_MODEL8,  IDI_TILE_MODEL9};

constexpr UINT kTileColumns[] = {1, 2};

// A firmware text this short is empty or the failure text: ask again.
constexpr size_t kCompleteFirmwareText = 10;

common::WindowRef Ref(HWND window) {
    return reinterpret_cast<common::WindowRef>(window);
}

bool SameDevice(const common::FULL_DEV_ENTRY& a, const common::FULL_DEV_ENTRY& b) {
    return a.model == b.model && common::SameGuid(a.containerId, b.containerId) &&
           a.className == b.className && a.instanceId == b.instanceId && a.parentId == b.parentId;
}

void AskFirmwareIfNeeded(common::FULL_DEV_ENTRY& entry) {
    if (entry.IsOnline() && entry.firmwareVersion.size() < kCompleteFirmwareText)
        entry.QueryFirmwareVersion();
}

std::optional<std::wstring> AskFilePath(HWND owner) {
    return ui::AskOpenFilePath(owner, L"All Files (*.*)\0*.*\0", L".*");
}

// A network printer whose lock was held when it was to be asked is asked again
// this much later.
constexpr UINT_PTR kAskAgainTimer = 0x30B;
constexpr UINT kAskAgainDelayMs = 2000;
// Where the badged pictures start in the tile image list.
constexpr int kNetworkTileImages = static_cast<int>(std::size(kTileIcons));

int TileImage(int model) {
    return model >= 0 && model < static_cast<int>(std::size(kTileIcons)) ? model : 0;
}

// A square 32-bit bitmap of size x size, top row first.
BITMAPINFO TopDown32(int size) {
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = size;
    format.bmiHeader.biHeight = -size;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    return format;
}

// An icon's colour pixels (BGRA, straight alpha, top row first) at size x size.
std::vector<uint32_t> IconPixels(HICON icon, int size) {
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, 0);
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info))
        return pixels;
    BITMAPINFO format = TopDown32(size);
    if (HDC screen = GetDC(nullptr)) {
        if (info.hbmColor != nullptr)
            GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
    }
    if (info.hbmColor != nullptr)
        DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr)
        DeleteObject(info.hbmMask);
    return pixels;
}

// Appends the model's picture with the network badge over it. Drawn here
// rather than as the list view's overlay image: not every list view draws
// overlays in every view (Wine's report view does not).
int AddBadgedTile(HIMAGELIST list, int pictureId) {
    // At the list's own size, which follows the window's DPI.
    int size = 0, height = 0;
    if (!ImageList_GetIconSize(list, &size, &height) || size <= 0)
        return -1;
    HICON picture = ui::LoadIconAt(pictureId, size, size);
    HICON badge = ui::LoadIconAt(IDI_TILE_NETWORK, size, size);
    const std::vector<uint32_t> below = IconPixels(picture, size), above = IconPixels(badge, size);
    if (picture != nullptr)
        DestroyIcon(picture);
    if (badge != nullptr)
        DestroyIcon(badge);

    BITMAPINFO format = TopDown32(size);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return -1;
    auto* out = static_cast<uint32_t*>(bits);
    for (size_t i = 0; i < below.size(); ++i) {
        // The badge over the picture ("over" with straight alpha).
        const uint32_t b = above[i], p = below[i];
        const unsigned ab = b >> 24, ap = p >> 24;
        const unsigned a = ab + ap * (255 - ab) / 255;
        uint32_t pixel = a << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            const unsigned cb = (b >> shift) & 0xFF, cp = (p >> shift) & 0xFF;
            const unsigned c = a == 0 ? 0 : (cb * ab + cp * ap * (255 - ab) / 255) / a;
            pixel |= std::min(c, 255u) << shift;
        }
        out[i] = pixel;
    }
    const int index = ImageList_Add(list, bitmap, nullptr);
    DeleteObject(bitmap);
    return index;
}

bool SameRecord(const NetworkPrinter& a, const NetworkPrinter& b) {
    return a.name == b.name && a.host == b.host && a.port == b.port && a.model == b.model;
}

std::wstring_view ModelName(int model) {
    const common::ModelRow* row = common::FindModel(model);
    return row != nullptr ? row->displayName : std::wstring_view(L"???");
}

} // namespace

struct CPrintersPage::ProbeMailbox {
    struct Answer {
        uint64_t generation = 0;
        std::vector<NetworkPrinter> printers;
        std::vector<PrinterProbe> probes;
    };
    std::mutex mutex;
    HWND window = nullptr; // none once the page window is gone
    std::vector<Answer> answers;
};

LRESULT CListViewCtrlEx::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DROPFILES)
        return SendMessageW(GetParent(hwnd()), WM_DROPFILES, wParam, lParam);
    if ((message == WM_KEYDOWN || message == WM_KEYUP) && wParam == VK_APPS) {
        // The context-menu key: one keyboard WM_CONTEXTMENU to the page when it
        // is let go, as Shift+F10 brings (the key goes no further, so nothing
        // makes a second one).
        if (message == WM_KEYUP)
            SendMessageW(GetParent(hwnd()), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd()),
                         MAKELPARAM(-1, -1));
        return 0;
    }
    if (message == WM_GETDLGCODE && lParam != 0) {
        // Enter on a row opens it (the list tells its parent with NM_RETURN)
        // rather than going to the dialog as its default button.
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
            return CallControl(message, wParam, lParam) | DLGC_WANTMESSAGE;
    }
    return CallControl(message, wParam, lParam);
}

std::wstring TileDriverText(const common::FULL_DEV_ENTRY& entry) {
    if (entry.printers.empty())
        return L"Drv: not installed";
    return fmt::format(L"Drv: {}", entry.driverText);
}

std::wstring TileFirmwareText(const common::FULL_DEV_ENTRY& entry) {
    if (!entry.IsOnline())
        return L"Offline";
    return fmt::format(L"Fw: {}", entry.firmwareVersion);
}

std::wstring TileDetailsText(const NetworkTile& tile) {
    return fmt::format(L"Net: {}", AddressText(tile.printer));
}

std::wstring TileFirmwareText(const NetworkTile& tile) {
    switch (tile.state) {
    case NetworkTile::State::Online:
        return fmt::format(L"Fw: {}", tile.firmware);
    case NetworkTile::State::Offline:
        return L"Offline";
    default:
        return L"Fw: (asking)";
    }
}

std::wstring PrinterInfoTip(const NetworkTile& tile) {
    const wchar_t* state = tile.state == NetworkTile::State::Online    ? L"Online"
                           : tile.state == NetworkTile::State::Offline ? L"Offline"
                                                                       : L"Asking";
    std::wstring text = fmt::format(
        L"{} (Network)\n  \u25CF Address:\t{}\n  \u25CF State:\t{}\n  \u25CF Firmware:\t{}",
        ModelName(tile.printer.model), AddressText(tile.printer), state, tile.firmware);
    if (tile.state == NetworkTile::State::Offline && !tile.error.empty())
        text += fmt::format(L"\n  \u25CF Error:\t{}", tile.error);
    return text;
}

std::wstring PrinterInfoTip(const common::FULL_DEV_ENTRY& entry) {
    const common::ModelRow* row = common::FindModel(entry.model);
    std::wstring text = fmt::format(
        L"{} ({})\n  \u25CF ContainerID:\t{}\n  \u25CF InstanceID:\t{}\n  \u25CF Parent:\t{}\n"
        L"  \u25CF Status: \t0x{:08X}\n  \u25CF Driver Ver:\t{}\n  \u25CF Firmware:\t{}",
        row != nullptr ? row->displayName : std::wstring_view(L"???"), entry.className,
        common::GuidText(entry.containerId), entry.instanceId, entry.parentId, entry.status,
        entry.driverText, entry.firmwareVersion);
    if (!entry.printers.empty()) {
        text += L"\nChild Objects:";
        for (const common::PRN_ENTRY& printer : entry.printers) {
            text +=
                fmt::format(L"\n  \u25CF {} ({})", printer.printer.name, printer.printer.className);
            for (const common::PQ_DEV_INFO& queue : printer.queues)
                text += fmt::format(L"\n      \u25CF {} ({})", queue.name, queue.className);
        }
    }
    return text;
}

CPrintersPage::CPrintersPage(common::LoggerPtr logger)
    : PageDialog(IDD_PRINTERS_PAGE), logger_(std::move(logger)) {
    system_.listDevices = [](bool rescan) { return common::Printers::GetAllDevices(rescan); };
    system_.drivers = &common::SystemDriverApi();
    system_.chooseFile = AskFilePath;
    system_.showDetails = [this](const common::FULL_DEV_ENTRY& entry, HWND owner) {
        CPrinterDialog(entry, logger_, 0).DoModal(owner);
    };
    system_.sendFile = [this](const common::FULL_DEV_ENTRY& entry, const std::wstring& path) {
        SendFile(entry, path, logger_);
    };
    system_.listNetwork = [] { return LoadNetworkPrinters(); };
    FillNetworkDefaults();
}

CPrintersPage::CPrintersPage(common::LoggerPtr logger, System system)
    : PageDialog(IDD_PRINTERS_PAGE), logger_(std::move(logger)), system_(std::move(system)) {
    // A page given no list has no network printers; the rest of what it does
    // to them is the product's unless replaced.
    FillNetworkDefaults();
}

void CPrintersPage::FillNetworkDefaults() {
    mailbox_ = std::make_shared<ProbeMailbox>();
    if (!system_.saveNetwork)
        system_.saveNetwork = [](const NetworkPrinter& printer) { SaveNetworkPrinter(printer); };
    if (!system_.removeNetwork)
        system_.removeNetwork = [](const std::wstring& name) { return RemoveNetworkPrinter(name); };
    if (!system_.probeNetwork)
        system_.probeNetwork = [](const std::vector<NetworkPrinter>& printers) {
            return ProbeNetworkPrinters(printers);
        };
    if (!system_.askNetworkPrinter)
        system_.askNetworkPrinter = [this](HWND owner) -> std::optional<NetworkPrinter> {
            CAddNetworkPrinterDialog dialog(logger_);
            if (dialog.DoModal(owner) != IDOK)
                return std::nullopt;
            return dialog.printer();
        };
    if (!system_.showNetworkDetails)
        system_.showNetworkDetails = [this](const NetworkPrinter& printer, HWND owner) {
            CPrinterDialog dialog(printer, logger_, 0);
            dialog.DoModal(owner);
            return dialog.network().value_or(printer);
        };
    if (!system_.sendFileToNetwork)
        system_.sendFileToNetwork = [this](const NetworkPrinter& printer,
                                           const std::wstring& path) {
            SendFile(EndpointOf(printer), path, logger_);
        };
}

CPrintersPage::~CPrintersPage() {
    // A page made without a host (the tests make some) goes while its object lives.
    if (HWND window = hwnd())
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
            DestroyWindow(window);
}

bool CPrintersPage::OnInitDialog(HWND) {
    InitResizing(kResizeMap);
    const ui::ListView view = list();

    tiles_.Create(48, 48, 10, 10, dpi());
    for (int icon : kTileIcons)
        tiles_.AddIcon(icon);
    // The same pictures with the network badge, for the network printers.
    for (int icon : kTileIcons)
        AddBadgedTile(tiles_.handle(), icon);
    view.SetNormalImageList(tiles_.handle());

    // The info tips are long (one line per node below the printer): wide, and
    // up long enough to read.
    if (HWND tip = ListView_GetToolTips(view.hwnd())) {
        SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 1200);
        SendMessageW(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 30000);
    }

    if (view.SetView(LV_VIEW_TILE)) {
        LVTILEVIEWINFO info{};
        info.cbSize = sizeof(info);
        info.dwMask = LVTVIM_COLUMNS | LVTVIM_LABELMARGIN;
        info.dwFlags = LVTVIF_AUTOSIZE;
        info.cLines = 2;
        SendMessageW(view.hwnd(), LVM_SETTILEVIEWINFO, 0, reinterpret_cast<LPARAM>(&info));
    } else {
        // A list view without tiles (older common controls, Wine) stays a
        // report: its rows get the same pictures, so each still reads as a tile
        // with its name, driver and firmware side by side.
        view.SetSmallImageList(tiles_.handle());
    }
    view.SetExtendedStyle(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_INFOTIP |
                          LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    view.SetExplorerTheme();
    view.InsertColumn(0, L"Printer Name", 100);
    view.InsertColumn(1, L"Details", 100);
    view.InsertColumn(2, L"FW", 100);
    listSubclass_.Attach(view.hwnd());
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        mailbox_->window = hwnd();
    }

    // The window exists now, so the system thread's posts have somewhere to go;
    // without the system's notices (Wine) the page simply gets no hot-plug.
    hotPlug_.Register(hwnd(), common::devclass::UsbPrintInterface, WM_COMMAND,
                      MAKEWPARAM(IDC_PRINTERS_REFRESH, kHotPlugCode), system_.deviceNotices);

    Refresh(true, false);
    return false; // the main dialog keeps the focus
}

void CPrintersPage::OnDestroy() {
    // No post may reach the window after it is gone (its handle may be reused).
    hotPlug_.Unregister();
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        mailbox_->window = nullptr;
        mailbox_->answers.clear();
    }
    // The list view would destroy the image lists with itself; the page owns them.
    const ui::ListView view = list();
    view.SetNormalImageList(nullptr);
    view.SetSmallImageList(nullptr);
    listSubclass_.Detach();
}

void CPrintersPage::OnDpiChanged(int dpi) {
    const ui::ListView view = list();
    const HIMAGELIST before = tiles_.handle();
    tiles_.SetDpi(dpi);
    for (int icon : kTileIcons)
        AddBadgedTile(tiles_.handle(), icon);
    for (int which : {LVSIL_NORMAL, LVSIL_SMALL})
        if (view.ImageList(which) == before)
            SendMessageW(view.hwnd(), LVM_SETIMAGELIST, which,
                         reinterpret_cast<LPARAM>(tiles_.handle()));
}

common::FULL_DEV_ENTRY* CPrintersPage::EntryOfRow(int row) {
    if (row < 0)
        return nullptr;
    const uint64_t tag = static_cast<uint64_t>(list().ItemTag(row));
    for (auto& [key, entry] : devices_)
        if (entry.itemId == tag)
            return &entry;
    return nullptr;
}

NetworkTile* CPrintersPage::NetworkTileOfRow(int row) {
    if (row < 0)
        return nullptr;
    const uint64_t tag = static_cast<uint64_t>(list().ItemTag(row));
    for (NetworkTile& tile : networkTiles_)
        if (tile.itemId == tag)
            return &tile;
    return nullptr;
}

void CPrintersPage::WriteRowState(int row, const NetworkTile& tile) const {
    const ui::ListView view = list();
    view.SetCut(row, tile.state == NetworkTile::State::Offline);
    view.SetItemText(row, 1, TileDetailsText(tile).c_str());
    view.SetItemText(row, 2, TileFirmwareText(tile).c_str());
}

void CPrintersPage::SizeColumns() const {
    // Each column as wide as its widest text, and never narrower than its
    // header (an empty list would cut the titles).
    const ui::ListView view = list();
    for (int column = 0; column < 3; ++column)
        view.AutoSizeColumnKeepingTitle(column);
}

void CPrintersPage::RefreshNetwork() {
    std::vector<NetworkPrinter> listed;
    if (system_.listNetwork) {
        try {
            listed = system_.listNetwork();
        } catch (const std::exception& e) {
            // The tiles stay as they were; the next refresh reads the list again.
            logger_->Log(common::LogLevel::Error,
                         L"Reading the network printers failed: " + common::WidenBytes(e.what()));
            return;
        }
    }
    const ui::ListView view = list();
    std::vector<NetworkTile> old = std::move(networkTiles_);
    networkTiles_.clear();
    for (const NetworkTile& tile : old) {
        const int row = view.FindItemByTag(static_cast<LPARAM>(tile.itemId));
        if (row >= 0)
            view.DeleteItem(row);
    }
    for (const NetworkPrinter& printer : listed) {
        NetworkTile tile;
        tile.printer = printer;
        // A printer that was listed just so shows what it showed until its new
        // answer comes.
        for (const NetworkTile& before : old)
            if (SameRecord(before.printer, printer)) {
                tile.state = before.state;
                tile.firmware = before.firmware;
                tile.error = before.error;
            }
        tile.itemId = ++rowCounter_;
        const int row = view.InsertItem(view.ItemCount(), printer.name.c_str(),
                                        kNetworkTileImages + TileImage(printer.model),
                                        static_cast<LPARAM>(tile.itemId));
        if (row < 0)
            continue;
        WriteRowState(row, tile);
        view.SetTileColumns(row, kTileColumns);
        networkTiles_.push_back(std::move(tile));
    }
    StartProbes();
    SizeColumns();
}

void CPrintersPage::StartProbes() {
    if (networkTiles_.empty())
        return;
    const uint64_t generation = ++probeGeneration_;
    std::vector<NetworkPrinter> printers;
    for (const NetworkTile& tile : networkTiles_)
        printers.push_back(tile.printer);
    // The thread holds what it needs; the page may be gone when it ends.
    std::thread([mailbox = mailbox_, probe = system_.probeNetwork, printers, generation] {
        ProbeMailbox::Answer answer{generation, printers, {}};
        try {
            answer.probes = probe(printers);
        } catch (const std::exception& e) {
            answer.probes.clear();
            PrinterProbe failed;
            failed.error = e.what();
            answer.probes.assign(printers.size(), failed);
        }
        const std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (mailbox->window == nullptr)
            return;
        mailbox->answers.push_back(std::move(answer));
        PostMessageW(mailbox->window, kProbeAnsweredMessage, 0, 0);
    }).detach();
}

void CPrintersPage::ShowProbeAnswers() {
    std::vector<ProbeMailbox::Answer> answers;
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        answers.swap(mailbox_->answers);
    }
    const ui::ListView view = list();
    bool askAgain = false;
    for (const ProbeMailbox::Answer& answer : answers) {
        // Answers to an older question are about tiles that have been replaced.
        if (answer.generation != probeGeneration_)
            continue;
        for (size_t i = 0; i < answer.printers.size() && i < answer.probes.size(); ++i) {
            const PrinterProbe& probe = answer.probes[i];
            if (probe.busy) {
                // A conversation holds the printer's lock: it was not asked.
                // The tile keeps what it shows, and it is asked again soon.
                askAgain = true;
                continue;
            }
            for (NetworkTile& tile : networkTiles_) {
                if (!SameRecord(tile.printer, answer.printers[i]))
                    continue;
                tile.state =
                    probe.online ? NetworkTile::State::Online : NetworkTile::State::Offline;
                tile.firmware = probe.online ? probe.firmware : std::wstring();
                tile.error = probe.online ? std::wstring() : common::WidenBytes(probe.error);
                const int row = view.FindItemByTag(static_cast<LPARAM>(tile.itemId));
                if (row >= 0)
                    WriteRowState(row, tile);
            }
        }
        probesShown_ = answer.generation;
    }
    if (askAgain)
        SetTimer(hwnd(), kAskAgainTimer, kAskAgainDelayMs, nullptr);
    SizeColumns();
}

void CPrintersPage::WriteRowState(int row, const common::FULL_DEV_ENTRY& entry) const {
    const ui::ListView view = list();
    view.SetCut(row, !entry.IsOnline());
    view.SetItemText(row, 1, TileDriverText(entry).c_str());
    view.SetItemText(row, 2, TileFirmwareText(entry).c_str());
}

void CPrintersPage::Refresh(bool full, bool rescan) {
    common::TmFullDevList fresh;
    try {
        fresh = system_.listDevices(rescan);
    } catch (const std::exception& e) {
        // The listing failed as a whole: the rows stay as they were, and the
        // next refresh tries again. The network printers do not depend on it.
        logger_->Log(common::LogLevel::Error,
                     L"Listing the printers failed: " + common::WidenBytes(e.what()));
        if (full)
            RefreshNetwork();
        return;
    }

    const ui::ListView view = list();
    if (full) {
        view.DeleteAllItems();
        devices_.clear();
        networkTiles_.clear();
    }

    for (auto kept = devices_.begin(); kept != devices_.end();) {
        common::FULL_DEV_ENTRY& entry = kept->second;
        const int row = view.FindItemByTag(static_cast<LPARAM>(entry.itemId));
        const auto newer = fresh.find(kept->first);
        if (newer != fresh.end() && SameDevice(entry, newer->second)) {
            entry.UpdateFrom(std::move(newer->second));
            fresh.erase(newer);
            AskFirmwareIfNeeded(entry);
            if (row >= 0)
                WriteRowState(row, entry);
            ++kept;
        } else {
            if (row >= 0)
                view.DeleteItem(row);
            kept = devices_.erase(kept);
        }
    }

    for (auto added = fresh.begin(); added != fresh.end();) {
        common::FULL_DEV_ENTRY& entry = added->second;
        AskFirmwareIfNeeded(entry);
        entry.itemId = ++rowCounter_;
        const std::wstring name(entry.DisplayName());
        // USB printers come before the network printers.
        const int row =
            view.InsertItem(view.ItemCount() - static_cast<int>(networkTiles_.size()), name.c_str(),
                            entry.model, static_cast<LPARAM>(entry.itemId));
        if (row < 0) {
            // Every listed entry has its row: one the list view refused is
            // not kept, and the next refresh brings it again.
            added = fresh.erase(added);
            continue;
        }
        WriteRowState(row, entry);
        view.SetTileColumns(row, kTileColumns);
        ++added;
    }
    devices_.merge(fresh);

    if (full)
        RefreshNetwork(); // and sizes the columns
    else
        SizeColumns();
}

bool CPrintersPage::OnCommand(int id, int code, HWND) {
    switch (id) {
    case IDC_PRINTERS_REFRESH:
        if (code == BN_CLICKED)
            Refresh(true, false);
        else if (code == kHotPlugCode)
            Refresh(false, false);
        else
            return false;
        return true;
    case IDC_PRINTERS_RESTART_SPOOLER:
        if (code != BN_CLICKED)
            return false;
        RestartSpooler();
        return true;
    default:
        return false;
    }
}

bool CPrintersPage::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id == IDC_PRINTERS_REFRESH && header.code == BCN_DROPDOWN) {
        ShowRescanMenu();
        result = 0;
        return true;
    }
    if (id != IDC_PRINTERS_LIST)
        return false;
    switch (header.code) {
    case NM_DBLCLK:
        ShowDetails(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem);
        return true;
    case NM_RETURN:
        ShowDetails(list().SelectedItem());
        result = 0;
        return true;
    case LVN_KEYDOWN:
        if (reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_DELETE)
            OfferUninstall(list().SelectedItem());
        result = 0;
        return true;
    case NM_RCLICK: {
        const auto& activate = reinterpret_cast<const NMITEMACTIVATE&>(header);
        POINT screen = activate.ptAction;
        ClientToScreen(header.hwndFrom, &screen);
        ShowContextMenu(activate.iItem, screen);
        return true;
    }
    case LVN_GETINFOTIPW: {
        auto& request = reinterpret_cast<NMLVGETINFOTIPW&>(header);
        if (const common::FULL_DEV_ENTRY* entry = EntryOfRow(request.iItem))
            ui::AnswerInfoTip(request, PrinterInfoTip(*entry));
        else if (const NetworkTile* tile = NetworkTileOfRow(request.iItem))
            ui::AnswerInfoTip(request, PrinterInfoTip(*tile));
        else
            ui::AnswerInfoTip(request, L"");
        return true;
    }
    default:
        return false;
    }
}

bool CPrintersPage::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_DROPFILES) {
        OnDropFiles(reinterpret_cast<HDROP>(wParam));
        result = 0;
        return true;
    }
    if (message == kProbeAnsweredMessage) {
        ShowProbeAnswers();
        result = 0;
        return true;
    }
    if (message == WM_TIMER && wParam == kAskAgainTimer) {
        KillTimer(hwnd(), kAskAgainTimer);
        StartProbes();
        result = 0;
        return true;
    }
    // Shift+F10 and the context-menu key on the list (the mouse's right click
    // comes as NM_RCLICK): the selected row's menu, at the row.
    if (message == WM_CONTEXTMENU && reinterpret_cast<HWND>(wParam) == list().hwnd() &&
        GET_X_LPARAM(lParam) == -1 && GET_Y_LPARAM(lParam) == -1) {
        const int row = list().SelectedItem();
        if (row >= 0) {
            const RECT label = list().ItemRect(row, LVIR_LABEL);
            POINT at{label.left, label.bottom};
            ClientToScreen(list().hwnd(), &at);
            ShowContextMenu(row, at);
        }
        result = 0;
        return true;
    }
    return PageDialog::HandleMessage(message, wParam, lParam, result);
}

void CPrintersPage::ShowDetails(int row) {
    if (const common::FULL_DEV_ENTRY* entry = EntryOfRow(row)) {
        const common::FULL_DEV_ENTRY copy = *entry;
        system_.showDetails(copy, hwnd());
    } else if (const NetworkTile* tile = NetworkTileOfRow(row)) {
        ShowNetworkDetails(tile->printer);
    }
}

void CPrintersPage::ShowNetworkDetails(const NetworkPrinter& printer) {
    // A copy: the tiles are rebuilt while the dialog runs its loop.
    const NetworkPrinter copy = printer;
    const NetworkPrinter after = system_.showNetworkDetails(copy, hwnd());
    if (!SameRecord(after, copy)) {
        // A network configuration write moved the printer: its record follows.
        try {
            system_.saveNetwork(after);
            logger_->Log(common::LogLevel::Info,
                         fmt::format(L"'{}' is now listed at {}", after.name, AddressText(after)));
        } catch (const std::exception& e) {
            logger_->Log(common::LogLevel::Error,
                         fmt::format(L"'{}' moved to {}, but the list could not be changed: {}",
                                     after.name, AddressText(after), common::WidenBytes(e.what())));
            logger_->Show();
        }
    }
    RefreshNetwork();
}

void CPrintersPage::OfferUninstall(int row) {
    if (const NetworkTile* tile = NetworkTileOfRow(row)) {
        const NetworkPrinter printer = tile->printer;
        const std::wstring question =
            fmt::format(L"Remove '{}' from the list of network printers?", printer.name);
        if (MessageBoxW(hwnd(), question.c_str(), L"Remove from List",
                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
            RemoveFromList(printer);
        return;
    }
    const common::FULL_DEV_ENTRY* found = EntryOfRow(row);
    if (found == nullptr)
        return;
    // A copy, as for the menu: the box runs a message loop.
    const common::FULL_DEV_ENTRY entry = *found;
    // A key is pressed more easily than a menu item is chosen: Delete asks first.
    const std::wstring question =
        fmt::format(L"Uninstall '{}'? Its printers, their jobs and its device nodes are removed.",
                    entry.DisplayName());
    if (MessageBoxW(hwnd(), question.c_str(), L"Uninstall",
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES)
        Uninstall(entry);
}

void CPrintersPage::ShowRescanMenu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr)
        return;
    AppendMenuW(menu, MF_STRING, ID_PRINTERS_FORCE_RESCAN, L"Force H/W rescan");
    AppendMenuW(menu, MF_STRING, ID_PRINTERS_ADD_NETWORK, L"Add Network Printer...");
    const UINT command = ui::SplitButton(Item(IDC_PRINTERS_REFRESH)).ShowMenu(menu, hwnd());
    DestroyMenu(menu);
    if (command == ID_PRINTERS_FORCE_RESCAN)
        Refresh(true, true);
    else if (command == ID_PRINTERS_ADD_NETWORK)
        AddNetworkPrinter();
}

void CPrintersPage::AddNetworkPrinter() {
    const std::optional<NetworkPrinter> printer = system_.askNetworkPrinter(hwnd());
    if (!printer)
        return;
    try {
        system_.saveNetwork(*printer);
        logger_->Log(common::LogLevel::Success,
                     fmt::format(L"'{}' at {} added to the network printers", printer->name,
                                 AddressText(*printer)));
    } catch (const std::exception& e) {
        logger_->Log(common::LogLevel::Error, fmt::format(L"Adding '{}' failed: {}", printer->name,
                                                          common::WidenBytes(e.what())));
        logger_->Show();
    }
    RefreshNetwork();
}

void CPrintersPage::RemoveFromList(const NetworkPrinter& printer) {
    try {
        if (system_.removeNetwork(printer.name))
            logger_->Log(common::LogLevel::Info,
                         fmt::format(L"'{}' removed from the network printers", printer.name));
    } catch (const std::exception& e) {
        logger_->Log(common::LogLevel::Error,
                     fmt::format(L"Removing '{}' from the list failed: {}", printer.name,
                                 common::WidenBytes(e.what())));
        logger_->Show();
    }
    RefreshNetwork();
}

UINT CPrintersPage::ChooseFromMenu(int menuResource, POINT screen) {
    HMENU menu = LoadMenuW(ui::ResourceInstance(), MAKEINTRESOURCEW(menuResource));
    if (menu == nullptr)
        return 0;
    const UINT command = static_cast<UINT>(TrackPopupMenuEx(
        GetSubMenu(menu, 0),
        TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, screen.x,
        screen.y, hwnd(), nullptr));
    DestroyMenu(menu);
    return command;
}

void CPrintersPage::ShowNetworkMenu(const NetworkTile& tile, POINT screen) {
    // A copy, as for the USB menu: the tiles may be rebuilt meanwhile.
    const NetworkPrinter printer = tile.printer;
    switch (ChooseFromMenu(IDR_NETWORK_PRINTER_MENU, screen)) {
    case ID_PRINTER_PROPERTIES:
        ShowNetworkDetails(printer);
        break;
    case ID_PRINTER_SEND_FILE:
        // Not checked for being online, as for a USB printer.
        if (const std::optional<std::wstring> path = system_.chooseFile(hwnd()))
            system_.sendFileToNetwork(printer, *path);
        break;
    case ID_PRINTER_REMOVE_FROM_LIST:
        RemoveFromList(printer);
        break;
    default:
        break;
    }
}

void CPrintersPage::ShowContextMenu(int row, POINT screen) {
    if (const NetworkTile* tile = NetworkTileOfRow(row)) {
        ShowNetworkMenu(*tile, screen);
        return;
    }
    const common::FULL_DEV_ENTRY* found = EntryOfRow(row);
    if (found == nullptr)
        return; // not on a row
    // A copy: the menu and what it starts run message loops, in which a
    // hot-plug refresh may replace the page's entries.
    const common::FULL_DEV_ENTRY entry = *found;
    switch (ChooseFromMenu(IDR_PRINTER_MENU, screen)) {
    case ID_PRINTER_PROPERTIES:
        system_.showDetails(entry, hwnd());
        break;
    case ID_PRINTER_SEND_FILE:
        SendChosenFile(entry);
        break;
    case ID_PRINTER_UNINSTALL:
        Uninstall(entry);
        break;
    default:
        break;
    }
}

void CPrintersPage::SendChosenFile(const common::FULL_DEV_ENTRY& entry) {
    // Not checked for being online: the job reports its own failure.
    if (const std::optional<std::wstring> path = system_.chooseFile(hwnd()))
        system_.sendFile(entry, *path);
}

void CPrintersPage::Uninstall(const common::FULL_DEV_ENTRY& entry) {
    const std::shared_ptr<void> busy = system_.drivers->ShowBusy(Ref(GetAncestor(hwnd(), GA_ROOT)));
    logger_->Show();
    try {
        const unsigned reboots =
            common::RemovePrinters(*system_.drivers, {entry}, logger_, Ref(hwnd()));
        logger_->Log(
            common::LogLevel::Info,
            fmt::format(L"All tasks done. Reboot is needed by {} removed instances.", reboots));
    } catch (const std::exception& e) {
        // The removal logs its own steps and goes on past them; nothing may
        // leave the window procedure.
        logger_->Log(common::LogLevel::Error, L"Uninstall failed: " + common::WidenBytes(e.what()));
    }
    // No refresh: the removed USB interface brings the hot-plug refresh.
}

void CPrintersPage::RestartSpooler() {
    common::RestartSpooler(*system_.drivers, logger_, Ref(hwnd()));
}

// The files of a drop, in the order the drop gives them.
static std::vector<std::wstring> DroppedFiles(HDROP drop) {
    std::vector<std::wstring> files;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        std::wstring path(length + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(length);
        files.push_back(std::move(path));
    }
    return files;
}

void CPrintersPage::OnDropFiles(HDROP drop) {
    POINT point{};
    DragQueryPoint(drop, &point); // in the list view's client area
    const int row = list().HitTest(point).item;
    if (const NetworkTile* tile = NetworkTileOfRow(row)) {
        const NetworkPrinter printer = tile->printer;
        if (tile->state == NetworkTile::State::Online) {
            for (const std::wstring& path : DroppedFiles(drop))
                system_.sendFileToNetwork(printer, path);
        } else {
            logger_->Log(common::LogLevel::Error,
                         fmt::format(L"'{}' printer was offline during last check. Refresh the "
                                     L"list if needed",
                                     printer.name));
            logger_->Show();
        }
        DragFinish(drop);
        return;
    }
    const common::FULL_DEV_ENTRY* found = EntryOfRow(row);
    if (found != nullptr) {
        const common::FULL_DEV_ENTRY entry = *found;
        if (entry.IsOnline()) {
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                const UINT length = DragQueryFileW(drop, i, nullptr, 0);
                std::wstring path(length + 1, L'\0');
                DragQueryFileW(drop, i, path.data(), length + 1);
                path.resize(length);
                system_.sendFile(entry, path);
            }
        } else {
            logger_->Log(common::LogLevel::Error,
                         fmt::format(L"'{}' printer was offline during last check. Refresh the "
                                     L"list if needed",
                                     entry.DisplayName()));
            logger_->Show();
        }
    }
    DragFinish(drop);
}

} // namespace orva
