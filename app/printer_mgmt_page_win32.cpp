#include "app/printer_mgmt_page.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <fmt/xchar.h>

#include <memory>
#include <utility>

#include "common/exception.h"
#include "common/read_file.h"
#include "common/text.h"
#include "comms/firmware_update.h"
#include "comms/netcfg_form.h"
#include "comms/printer_protocol.h"
#include "print/send_file.h"
#include "res/resource.h"
#include "ui/controls.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {

using common::LogLevel;
using common::NetworkConfigForm;

// The end of an update, posted by the updater thread: WM_COMMAND with this
// wParam and the page window as lParam.
constexpr WPARAM kUpdateEndedCommand = 0xDEADBEEF;
// A progress value is waiting in latestProgress_ (posted by the updater thread).
constexpr UINT kProgressMessage = WM_APP + 0x212;
// The search for a moved printer has ended (posted by its thread).
constexpr UINT kFollowEndedMessage = WM_APP + 0x213;

constexpr ui::ResizeEntry kResizeMap[] = {{IDC_MGMT_PROGRESS, ui::SizeX}};

std::optional<std::wstring> AskFirmwarePath(HWND owner) {
    return ui::AskOpenFilePath(owner, L"Binary Files (*.bin)\0*.bin\0", L".bin");
}

ITaskbarList3* SystemTaskbar() {
    ITaskbarList3* taskbar = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&taskbar))))
        return nullptr;
    return taskbar;
}

struct MenuDeleter {
    void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuPtr = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

std::wstring Widen(const std::exception& e) {
    return common::WidenBytes(e.what());
}

} // namespace

CPrinterMgmtPage::CPrinterMgmtPage(const common::FULL_DEV_ENTRY& entry, common::LoggerPtr logger)
    : CPrinterMgmtPage(entry, std::move(logger), AskFirmwarePath) {}

CPrinterMgmtPage::CPrinterMgmtPage(const common::FULL_DEV_ENTRY& entry, common::LoggerPtr logger,
                                   ChooseFile chooseFile, MakeTaskbar makeTaskbar)
    : PageDialog(IDD_PRINTER_MGMT_PAGE), endpoint_(UsbEndpointOf(entry)),
      name_(entry.DisplayName()), logger_(std::move(logger)), chooseFile_(std::move(chooseFile)) {
    MakeUpdater(entry.model);
    // Without COM on the thread or without a shell there is simply no progress
    // on the taskbar button.
    ITaskbarList3* taskbar = makeTaskbar ? makeTaskbar() : SystemTaskbar();
    if (taskbar != nullptr) {
        if (SUCCEEDED(taskbar->HrInit()))
            taskbar_ = taskbar;
        else
            taskbar->Release();
    }
}

CPrinterMgmtPage::CPrinterMgmtPage(const NetworkPrinter& printer, common::LoggerPtr logger,
                                   ChooseFile chooseFile, MakeTaskbar makeTaskbar)
    : CPrinterMgmtPage(common::FULL_DEV_ENTRY{}, std::move(logger),
                       chooseFile ? std::move(chooseFile) : ChooseFile(AskFirmwarePath),
                       std::move(makeTaskbar)) {
    network_ = printer;
    endpoint_ = EndpointOf(printer);
    name_ = printer.name;
    MakeUpdater(printer.model);
}

void CPrinterMgmtPage::MakeUpdater(int model) {
    updater_.reset();
    updaterError_.clear();
    try {
        PrinterEndpoint endpoint = endpoint_;
        endpoint.model = model;
        if (endpoint.lockKey.empty())
            endpoint.lockKey = endpoint.address;
        updater_ = std::make_unique<common::FirmwareUpdater>(endpoint);
    } catch (const common::Exception& e) {
        // A device of no supported model still gets its page (its network
        // configuration may work); an update reports why it cannot start.
        updaterError_ = e.what();
    }
}

CPrinterMgmtPage::~CPrinterMgmtPage() {
    // The search for a moved printer writes into this object: it ends within
    // its budget.
    if (follow_.joinable())
        follow_.join();
    // The updater's thread reads the image and calls back into this object:
    // it must have ended before either goes.
    updater_.reset();
    image_.clear();
    if (taskbar_ != nullptr) {
        ClearTaskbarProgress();
        taskbar_->Release();
    }
}

bool CPrinterMgmtPage::IsUpdating() const {
    return updating_;
}

bool CPrinterMgmtPage::CanClose() {
    if (following_) {
        MessageBoxW(
            hwnd(),
            fmt::format(L"Waiting for the printer at {} - can't close now.", followHost_).c_str(),
            L"Close", MB_OK | MB_ICONWARNING);
        return false;
    }
    if (!updating_)
        return true;
    MessageBoxW(hwnd(), L"Update is in progress - can't close now.", L"Close",
                MB_OK | MB_ICONWARNING);
    return false;
}

bool CPrinterMgmtPage::OnInitDialog(HWND) {
    const ui::ComboBox ipv4(Item(IDC_MGMT_IPV4_MODE)), ipv6(Item(IDC_MGMT_IPV6_MODE)),
        netMode(Item(IDC_MGMT_NET_MODE));
    for (const wchar_t* text : common::kIpv4ModeItems)
        ipv4.AddString(text);
    for (const wchar_t* text : common::kIpv6ModeItems)
        ipv6.AddString(text);
    for (const wchar_t* text : common::kNetModeItems)
        netMode.AddString(text);
    // The group box's caption line carries the "LAN Enabled" check box, so the
    // page paints under the box (the box does not paint its inside).
    InitResizing(kResizeMap, ui::ClipChildren::Leave);
    labels_.Fit(hwnd());
    for (int id : {IDC_MGMT_IPV4_ADDRESS, IDC_MGMT_IPV4_MASK, IDC_MGMT_IPV4_GATEWAY})
        labels_.FitAddressFields(Item(id));
    return false; // the details dialog keeps the focus
}

void CPrinterMgmtPage::OnDpiChanged(int) {
    labels_.Refit(hwnd());
}

bool CPrinterMgmtPage::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message == WM_COMMAND && wParam == kUpdateEndedCommand) {
        UpdateFinished();
        return true;
    }
    if (message == kProgressMessage) {
        ShowProgress();
        return true;
    }
    if (message == kFollowEndedMessage) {
        FollowFinished();
        return true;
    }
    return PageDialog::HandleMessage(message, wParam, lParam, result);
}

bool CPrinterMgmtPage::OnCommand(int id, int code, HWND) {
    switch (id) {
    case IDC_MGMT_UPDATE:
        if (code != BN_CLICKED)
            return false;
        StartFirmwareUpdate(true);
        return true;
    case ID_UPDATE_NO_BL_CHECK:
        StartFirmwareUpdate(false);
        return true;
    case IDC_MGMT_READ:
        if (code != BN_CLICKED)
            return false;
        ReadConfig();
        return true;
    case IDC_MGMT_WRITE:
        if (code != BN_CLICKED)
            return false;
        WriteConfig();
        return true;
    default:
        return false;
    }
}

bool CPrinterMgmtPage::OnNotify(int, NMHDR& header, LRESULT& result) {
    if (!ui::SplitButton(Item(IDC_MGMT_UPDATE)).IsDropDown(header))
        return false;
    ShowUpdateMenu();
    result = 0;
    return true;
}

void CPrinterMgmtPage::ShowUpdateMenu() {
    const MenuPtr menu(LoadMenuW(ui::ResourceInstance(), MAKEINTRESOURCEW(IDR_UPDATE_MENU)));
    if (!menu)
        return;
    const UINT command = ui::SplitButton(Item(IDC_MGMT_UPDATE)).ShowMenu(menu.get(), hwnd());
    if (command == ID_UPDATE_NO_BL_CHECK)
        StartFirmwareUpdate(false);
}

void CPrinterMgmtPage::StartFirmwareUpdate(bool checkBootloader) {
    // The end notice of the last update may still be on its way: until it has
    // been handled the page counts as updating.
    if (updating_ || (updater_ && updater_->IsRunning()))
        return;
    const std::optional<std::wstring> path = chooseFile_(hwnd());
    if (!path)
        return;
    const ui::ProgressBar bar(Item(IDC_MGMT_PROGRESS));
    bar.SetPos(0);
    try {
        if (!updater_)
            throw common::Exception(updaterError_);
        image_ = ReadFileBytes(*path, common::kFirmwareMaxSize);
        imageSize_ = image_.size();
        latestProgress_ = 0;
        updater_->StartUpdate(image_.data(), image_.size(), checkBootloader, &OnProgress, this);
        updating_ = true;
        logger_->Log(LogLevel::Info,
                     fmt::format(L"Starting update for '{}' using {}", name_, *path));
    } catch (const std::exception& e) {
        logger_->Log(LogLevel::Error, fmt::format(L"Update start failed: {}", Widen(e)));
        logger_->Show();
        return;
    }
    if (taskbar_ != nullptr) {
        ClearTaskbarProgress();
        taskbarWindow_ = GetAncestor(hwnd(), GA_ROOT);
        if (taskbarWindow_ != nullptr)
            taskbar_->SetProgressState(taskbarWindow_, TBPF_INDETERMINATE);
    }
    bar.SetRange(0, static_cast<int>(imageSize_));
    bar.SetMarquee(true);
    // The button often has the focus (Space or Enter pressed it): the focus
    // moves on, so the dialog still answers Esc and Tab, and comes back at the end.
    updateFocus_ = ui::DisableControl(Item(IDC_MGMT_UPDATE));
}

// On the updater thread. Only posts: the window thread may be busy (a
// configuration request blocks it for seconds), and it waits for this thread
// once the end has been posted. Progress values are coalesced, so a fast
// transfer cannot fill the window thread's message queue.
bool CPrinterMgmtPage::OnProgress(uint64_t value, void* context) {
    auto* page = static_cast<CPrinterMgmtPage*>(context);
    if (value == 0)
        return true;
    const HWND window = page->hwnd();
    page->latestProgress_ = value;
    if (value > page->imageSize_) {
        // The updater is done with the image.
        page->image_.clear();
        page->image_.shrink_to_fit();
        if (window != nullptr) {
            PostMessageW(window, kProgressMessage, 0, 0);
            PostMessageW(window, WM_COMMAND, kUpdateEndedCommand, reinterpret_cast<LPARAM>(window));
        }
        return true;
    }
    if (window != nullptr && !page->progressPosted_.exchange(true))
        PostMessageW(window, kProgressMessage, 0, 0);
    return true;
}

void CPrinterMgmtPage::ShowProgress() {
    progressPosted_ = false;
    const uint64_t value = latestProgress_;
    if (value == 0)
        return;
    const ui::ProgressBar bar(Item(IDC_MGMT_PROGRESS));
    // The bar stops moving once the first block is in, and when the update
    // ended before that.
    bar.SetMarquee(false);
    if (value > imageSize_) {
        if (taskbar_ != nullptr && taskbarWindow_ != nullptr)
            taskbar_->SetProgressState(taskbarWindow_, TBPF_NOPROGRESS);
        bar.SetPos(0);
        return;
    }
    if (taskbar_ != nullptr && taskbarWindow_ != nullptr) {
        taskbar_->SetProgressState(taskbarWindow_, TBPF_NORMAL);
        taskbar_->SetProgressValue(taskbarWindow_, value, imageSize_);
    }
    bar.SetPos(static_cast<int>(value));
}

void CPrinterMgmtPage::UpdateFinished() {
    if (!updating_ || !updater_)
        return; // not ours: no update was started
    if (!updater_->WaitForEnd(common::kUpdaterThreadEndWaitMs)) {
        MessageBoxW(hwnd(), L"Logic Error! Updater thread did not yield!", L"Update",
                    MB_OK | MB_ICONERROR);
        return;
    }
    updating_ = false;
    ui::EnableControl(Item(IDC_MGMT_UPDATE), updateFocus_);
    updateFocus_ = {};
    if (updater_->errorCode() != 0 || !updater_->errorText().empty()) {
        logger_->Log(LogLevel::Error, fmt::format(L"Update failed: {}. Error {}",
                                                  updater_->errorText(), updater_->errorCode()));
        logger_->Show();
    } else {
        logger_->Log(LogLevel::Success, L"Update finished... successfully... ?");
    }
}

void CPrinterMgmtPage::ClearTaskbarProgress() {
    if (taskbar_ != nullptr && taskbarWindow_ != nullptr && IsWindow(taskbarWindow_))
        taskbar_->SetProgressState(taskbarWindow_, TBPF_NOPROGRESS);
    taskbarWindow_ = nullptr;
}

NetworkConfigForm CPrinterMgmtPage::FormFromControls() const {
    NetworkConfigForm form;
    form.lanEnabled = ui::CheckBox(Item(IDC_MGMT_LAN_ENABLED)).Checked();
    form.netMode = ui::ComboBox(Item(IDC_MGMT_NET_MODE)).CurSel();
    form.ipv4Mode = ui::ComboBox(Item(IDC_MGMT_IPV4_MODE)).CurSel();
    form.ipv6Mode = ui::ComboBox(Item(IDC_MGMT_IPV6_MODE)).CurSel();
    // A control with blank fields gives them as 0; an empty one gives 0.
    auto address = [this](int id) {
        DWORD value = 0;
        SendMessageW(Item(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
        return static_cast<uint32_t>(value);
    };
    form.ipv4Address = address(IDC_MGMT_IPV4_ADDRESS);
    form.ipv4Mask = address(IDC_MGMT_IPV4_MASK);
    form.ipv4Gateway = address(IDC_MGMT_IPV4_GATEWAY);
    auto text = [this](int id) {
        wchar_t buffer[common::kIpv6TextLimit + 1] = L"";
        GetDlgItemTextW(hwnd(), id, buffer, static_cast<int>(std::size(buffer)));
        return std::wstring(buffer);
    };
    form.ipv6Address = text(IDC_MGMT_IPV6_ADDRESS);
    form.ipv6Mask = text(IDC_MGMT_IPV6_MASK);
    form.ipv6Gateway = text(IDC_MGMT_IPV6_GATEWAY);
    return form;
}

void CPrinterMgmtPage::ShowForm(const NetworkConfigForm& form) {
    ui::CheckBox(Item(IDC_MGMT_LAN_ENABLED)).SetChecked(form.lanEnabled);
    ui::ComboBox(Item(IDC_MGMT_NET_MODE)).SetCurSel(form.netMode);
    ui::ComboBox(Item(IDC_MGMT_IPV4_MODE)).SetCurSel(form.ipv4Mode);
    ui::ComboBox(Item(IDC_MGMT_IPV6_MODE)).SetCurSel(form.ipv6Mode);
    ui::IpAddressControl(Item(IDC_MGMT_IPV4_ADDRESS)).SetAddress(form.ipv4Address);
    ui::IpAddressControl(Item(IDC_MGMT_IPV4_MASK)).SetAddress(form.ipv4Mask);
    ui::IpAddressControl(Item(IDC_MGMT_IPV4_GATEWAY)).SetAddress(form.ipv4Gateway);
    SetDlgItemTextW(hwnd(), IDC_MGMT_IPV6_ADDRESS, form.ipv6Address.c_str());
    SetDlgItemTextW(hwnd(), IDC_MGMT_IPV6_MASK, form.ipv6Mask.c_str());
    SetDlgItemTextW(hwnd(), IDC_MGMT_IPV6_GATEWAY, form.ipv6Gateway.c_str());
}

void CPrinterMgmtPage::ReadConfig() {
    try {
        const common::NetworkConfig config = common::ReadNetworkConfig(endpoint_);
        ShowForm(common::FormFromConfig(config));
    } catch (const std::exception& e) {
        logger_->Log(LogLevel::Error, fmt::format(L"Config fetch failed: {}", Widen(e)));
        logger_->Show();
    }
}

void CPrinterMgmtPage::WriteConfig() {
    if (following_)
        return; // the last write's printer is still being looked for
    std::optional<std::wstring> newHost;
    try {
        const common::NetworkConfig config = common::ConfigFromForm(FormFromControls());
        if (network_) {
            // Compared with what the printer has now: only a write that takes
            // it away from this address needs the user's word.
            const NetcfgWriteEffect effect =
                NetcfgWriteEffectOf(endpoint_, common::ReadNetworkConfig(endpoint_), config);
            if (effect.leavesAddress) {
                if (MessageBoxW(hwnd(), effect.confirmation.c_str(), L"Network Configuration",
                                MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
                    logger_->Log(LogLevel::Info,
                                 fmt::format(L"Config change for '{}' not written", name_));
                    return;
                }
                newHost = effect.newHost;
                if (!newHost)
                    logger_->Log(LogLevel::Warning,
                                 fmt::format(L"'{}' will not be reachable at {} ({}); its list "
                                             L"entry keeps that address",
                                             name_, endpoint_.address, effect.reason));
            }
        }
        common::WriteNetworkConfig(endpoint_, config);
    } catch (const std::exception& e) {
        logger_->Log(LogLevel::Error, fmt::format(L"Config change failed: {}", Widen(e)));
        logger_->Show();
        return;
    }
    if (newHost)
        StartFollowing(*newHost);
}

void CPrinterMgmtPage::StartFollowing(const std::wstring& newHost) {
    if (follow_.joinable())
        follow_.join(); // the last search has ended (its end was handled)
    following_ = true;
    followHost_ = newHost;
    followed_.reset();
    followError_.clear();
    logger_->Log(LogLevel::Info, fmt::format(L"Waiting for '{}' to answer at {}", name_, newHost));
    follow_ = std::thread([this, printer = *network_, newHost] {
        try {
            followed_ = FollowNetworkPrinter(printer, newHost);
        } catch (const std::exception& e) {
            followError_ = e.what();
        }
        if (const HWND window = hwnd())
            PostMessageW(window, kFollowEndedMessage, 0, 0);
    });
}

void CPrinterMgmtPage::FollowFinished() {
    if (!following_)
        return;
    if (follow_.joinable())
        follow_.join();
    following_ = false;
    if (!followed_) {
        logger_->Log(LogLevel::Error, fmt::format(L"'{}' did not answer at {}: {}", name_,
                                                  followHost_, common::WidenBytes(followError_)));
        logger_->Show();
        return;
    }
    // The page talks to the printer where it is now.
    network_ = *followed_;
    endpoint_ = EndpointOf(*network_);
    if (!updating_)
        MakeUpdater(network_->model);
    logger_->Log(LogLevel::Success, fmt::format(L"'{}' answers at {}", name_, followHost_));
}

} // namespace orva
