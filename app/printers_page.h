// The Printers page (dialog 201): one tile per printer the inventory finds,
// with the model's picture, the printer's name, its driver and its firmware,
// kept current when USB printers come and go. From a tile the technician sends
// files (by the menu or by dropping them on it), uninstalls the printer or
// opens its details; the page also restarts the spooler.
//
// After the USB printers come the network printers of the user's list, each
// with a network badge over its picture. Their status and version are asked on
// a thread of the page's, all at once, so printers that do not answer cost one
// time-out, not one each, and never block the page.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "comms/printer_endpoint.h"
#include "devices/device_records.h"
#include "devices/network_printers.h"
#include "drivers/driver_system.h"
#include "res/resource.h"
#include "ui/controls.h"
#include "ui/notification.h"
#include "ui/page_host.h"
#include "ui/subclass.h"

namespace orva {

// The page's list view: it hands files dropped on it to its parent, unchanged,
// and returns the parent's answer.
class CListViewCtrlEx : public ui::Subclass {
  protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The text of a tile's two lines under the name.
std::wstring TileDriverText(const common::FULL_DEV_ENTRY& entry);
std::wstring TileFirmwareText(const common::FULL_DEV_ENTRY& entry);
// The info tip of a tile: the device's ids, state, driver and firmware, and
// the printer nodes and queues below it.
std::wstring PrinterInfoTip(const common::FULL_DEV_ENTRY& entry);

// A network printer's tile: the printer and what its last status question
// found.
struct NetworkTile {
    enum class State { Asking, Online, Offline };
    NetworkPrinter printer;
    State state = State::Asking;
    std::wstring firmware; // online: the version as the printer gave it
    std::wstring error;    // offline: why
    uint64_t itemId = 0;
};
std::wstring TileDetailsText(const NetworkTile& tile);
std::wstring TileFirmwareText(const NetworkTile& tile);
std::wstring PrinterInfoTip(const NetworkTile& tile);

class CPrintersPage : public ui::PageDialog {
  public:
    // Where the page gets its printers and what it runs on them. Tests replace
    // them; the defaults are the machine's device tree and spooler, the Open
    // dialog and the details dialog.
    struct System {
        // The inventory: every supported printer, the hubs rescanned first when asked.
        std::function<common::TmFullDevList(bool rescan)> listDevices;
        common::IDriverSystem* drivers = nullptr;
        // The file for "Send File..."; nothing when the user cancels.
        std::function<std::optional<std::wstring>(HWND owner)> chooseFile;
        // Opens the details dialog of a copy of the entry, modally.
        std::function<void(const common::FULL_DEV_ENTRY&, HWND owner)> showDetails;
        // The Send File of one file to a printer.
        std::function<void(const common::FULL_DEV_ENTRY&, const std::wstring& path)> sendFile;
        // The hot-plug notices: the system's when left empty.
        ui::DeviceNoticeApi deviceNotices;

        // The user's network printers: the list, and what changes it.
        std::function<std::vector<NetworkPrinter>()> listNetwork;
        std::function<void(const NetworkPrinter&)> saveNetwork;
        std::function<bool(const std::wstring& name)> removeNetwork;
        // Status and version of each printer, in their order; called on the
        // page's query thread (what it uses must outlive the page's threads).
        std::function<std::vector<PrinterProbe>(const std::vector<NetworkPrinter>&)> probeNetwork;
        // "Add Network Printer...": the printer to add, nothing when cancelled.
        std::function<std::optional<NetworkPrinter>(HWND owner)> askNetworkPrinter;
        // The details dialog of a network printer, modally; returns the
        // printer as it is when the dialog ends (at its new address when a
        // network configuration write moved it).
        std::function<NetworkPrinter(const NetworkPrinter&, HWND owner)> showNetworkDetails;
        // The Send File of one file to a network printer.
        std::function<void(const NetworkPrinter&, const std::wstring& path)> sendFileToNetwork;
    };

    explicit CPrintersPage(common::LoggerPtr logger);
    CPrintersPage(common::LoggerPtr logger, System system);
    ~CPrintersPage() override;

    // Full: every row and tag afresh. Otherwise rows of devices that are still
    // the same device stay, with their tags. rescan asks the USB hubs to look
    // for new devices first.
    void Refresh(bool full, bool rescan);

    // What the page lists, by container id; each entry's itemId is its row's tag.
    const common::TmFullDevList& devices() const { return devices_; }
    // The network printers' tiles, in list order (after the USB rows).
    const std::vector<NetworkTile>& networkTiles() const { return networkTiles_; }
    // Reads the user's list again and asks every printer on it afresh.
    void RefreshNetwork();
    // The status questions of the network tiles started so far (each refresh
    // starts one), and the last of them whose answers the page shows; answers
    // to a question older than the newest are dropped.
    uint64_t probesStarted() const { return probeGeneration_; }
    uint64_t probesShown() const { return probesShown_; }
    // Whether the system delivers hot-plug notices to the page.
    bool hotPlugRegistered() const { return hotPlug_.registered(); }
    ui::ListView list() const { return ui::ListView(Item(IDC_PRINTERS_LIST)); }

    // The hot-plug request the notice posts: WM_COMMAND with this code.
    static constexpr WORD kHotPlugCode = 0x1234;
    // The query thread's answers are waiting (posted by the thread).
    static constexpr UINT kProbeAnsweredMessage = WM_APP + 0x201;

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;
    void OnDpiChanged(int dpi) override;

  private:
    common::FULL_DEV_ENTRY* EntryOfRow(int row);
    NetworkTile* NetworkTileOfRow(int row);
    void WriteRowState(int row, const NetworkTile& tile) const;
    // Starts the status question of every network tile on a thread.
    void StartProbes();
    void ShowProbeAnswers();
    void ShowNetworkMenu(const NetworkTile& tile, POINT screen);
    void ShowNetworkDetails(const NetworkPrinter& printer);
    void AddNetworkPrinter();
    void RemoveFromList(const NetworkPrinter& printer);
    void SizeColumns() const;
    void FillNetworkDefaults();
    void WriteRowState(int row, const common::FULL_DEV_ENTRY& entry) const;
    void ShowContextMenu(int row, POINT screen);
    // The first popup of a menu resource at a screen point: the command
    // chosen, or 0.
    UINT ChooseFromMenu(int menuResource, POINT screen);
    // The details dialog of the row's printer (double click, Enter).
    void ShowDetails(int row);
    // Delete on a row: asks, then uninstalls as the menu's "Uninstall" does.
    void OfferUninstall(int row);
    void ShowRescanMenu();
    void SendChosenFile(const common::FULL_DEV_ENTRY& entry);
    void Uninstall(const common::FULL_DEV_ENTRY& entry);
    void RestartSpooler();
    void OnDropFiles(HDROP drop);

    common::LoggerPtr logger_;
    System system_;
    common::TmFullDevList devices_;
    std::vector<NetworkTile> networkTiles_;
    uint64_t rowCounter_ = 0;
    // The query threads hand their answers over in here; the page window
    // leaves it when it goes, so no thread posts to it after that.
    struct ProbeMailbox;
    std::shared_ptr<ProbeMailbox> mailbox_;
    uint64_t probeGeneration_ = 0;
    uint64_t probesShown_ = 0;
    ui::ImageList tiles_;
    CListViewCtrlEx listSubclass_;
    ui::DeviceInterfaceNotification hotPlug_;
};

} // namespace orva
