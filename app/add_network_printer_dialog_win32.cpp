/*
 * Runs the Add Network Printer dialog. OnInitDialog fills the model list from the model table and
 * sets the field limits, and OnCommand routes Detect, OK and Cancel. DetectModel and Accept both
 * start from FromControls, which reads the four fields into a NetworkPrinter with the blanks
 * trimmed. Detect asks the printer through the detect_ hook and writes the outcome into the
 * firmware line; on success it also picks the model and, when the name is blank, fills in a
 * suggested name. Accept fills in a missing name and checks the printer with
 * NetworkPrinterProblem; only after that does it store the printer in printer_ and end with IDOK.
 */
#include "app/add_network_printer_dialog.h"

#include <fmt/xchar.h>

#include <cwctype>
#include <exception>
#include <utility>

#include "common/model_table.h"
#include "common/text.h"
#include "res/resource.h"
#include "ui/controls.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {

std::wstring Trimmed(std::wstring text) {
    const auto blank = [](wchar_t c) { return std::iswspace(c) != 0; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

// While a blocking question runs: the hourglass, and the old cursor back after.
class WaitCursor {
  public:
    // Keeps the cursor that SetCursor returns so the destructor can put it back; copying is
    // deleted so that only one object restores it.
    WaitCursor() : old_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(old_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

  private:
    HCURSOR old_;
};

} // namespace

CAddNetworkPrinterDialog::CAddNetworkPrinterDialog(common::LoggerPtr logger, Detect detect)
    : DialogImpl(IDD_ADD_NETWORK_PRINTER), logger_(std::move(logger)), detect_(std::move(detect)) {
    // When no hook is given, Detect asks the real printer through DetectNetworkPrinter.
    if (!detect_)
        detect_ = [](const std::wstring& host, uint16_t port) {
            return DetectNetworkPrinter(host, port);
        };
}

bool CAddNetworkPrinterDialog::OnInitDialog(HWND) {
    ui::CenterWindow(hwnd());
    const ui::ComboBox models(Item(IDC_NETADD_MODEL));
    for (const common::ModelRow& row : common::ModelTable())
        models.AddString(std::wstring(row.displayName).c_str(), row.model);
    // 9100 is the proposed port, and the port field takes at most 5 characters, which is enough
    // for 65535.
    SetDlgItemTextW(hwnd(), IDC_NETADD_PORT, L"9100");
    SendMessageW(Item(IDC_NETADD_HOST), EM_LIMITTEXT, kNetworkPrinterHostLimit, 0);
    SendMessageW(Item(IDC_NETADD_PORT), EM_LIMITTEXT, 5, 0);
    SendMessageW(Item(IDC_NETADD_NAME), EM_LIMITTEXT, kNetworkPrinterNameLimit, 0);
    return true; // the address field first
}

bool CAddNetworkPrinterDialog::OnCommand(int id, int code, HWND) {
    switch (id) {
    case IDC_NETADD_DETECT:
        // Only a click runs detection; other notifications from the button are left to the default
        // handling.
        if (code != BN_CLICKED)
            return false;
        DetectModel();
        return true;
    case IDOK:
        Accept();
        return true;
    case IDCANCEL:
        End(IDCANCEL);
        return true;
    default:
        return false;
    }
}

NetworkPrinter CAddNetworkPrinterDialog::FromControls() const {
    NetworkPrinter printer;
    printer.host = Trimmed(ui::WindowText(Item(IDC_NETADD_HOST)));
    printer.name = Trimmed(ui::WindowText(Item(IDC_NETADD_NAME)));
    BOOL numeric = FALSE;
    const UINT port = GetDlgItemInt(hwnd(), IDC_NETADD_PORT, &numeric, FALSE);
    // A port that is not a number, or is above 65535, becomes 0, so "70000" gives 0 just as "abc"
    // does.
    printer.port = numeric && port <= 65535 ? static_cast<uint16_t>(port) : 0;
    const ui::ComboBox models(Item(IDC_NETADD_MODEL));
    const int chosen = models.CurSel();
    // With nothing chosen CurSel is negative, and the model is 0.
    printer.model = chosen >= 0 ? static_cast<int>(models.Tag(chosen)) : 0;
    return printer;
}

void CAddNetworkPrinterDialog::DetectModel() {
    const NetworkPrinter typed = FromControls();
    // Detection needs both a host and a non-zero port; without them the printer is not asked at
    // all.
    if (typed.host.empty() || typed.port == 0) {
        SetDlgItemTextW(hwnd(), IDC_NETADD_FIRMWARE, L"Enter the address and the port first.");
        return;
    }
    SetDlgItemTextW(hwnd(), IDC_NETADD_FIRMWARE, L"Asking the printer...");
    // Paints the "Asking" text now, because the question that follows blocks this thread and its
    // message handling.
    UpdateWindow(hwnd());
    try {
        DetectedPrinter found;
        {
            // The question has its budget of a few seconds.
            const WaitCursor wait;
            // The braces end the WaitCursor as soon as the question returns, so the cursor is back
            // before any result or error is shown.
            found = detect_(typed.host, typed.port);
        }
        ui::ComboBox(Item(IDC_NETADD_MODEL)).SelectByTag(found.model);
        const common::ModelRow* row = common::FindModel(found.model);
        // A model that FindModel does not know is named "?" in the suggested name and in the log.
        const std::wstring model = row != nullptr ? std::wstring(row->displayName) : L"?";
        // The model is in the list above; the line has room for the firmware.
        SetDlgItemTextW(hwnd(), IDC_NETADD_FIRMWARE,
                        fmt::format(L"Fw: {}", found.firmware).c_str());
        // A name the user typed is kept; only a blank one gets the suggestion, in the form
        // "<model> (<host>)".
        if (typed.name.empty())
            SetDlgItemTextW(hwnd(), IDC_NETADD_NAME,
                            fmt::format(L"{} ({})", model, typed.host).c_str());
        logger_->Log(common::LogLevel::Info, fmt::format(L"Detected {} with firmware {} at {}",
                                                         model, found.firmware, typed.host));
    } catch (const std::exception& e) {
        // e.what() gives narrow bytes, which are widened for both the status line and the log.
        const std::wstring reason = common::WidenBytes(e.what());
        SetDlgItemTextW(hwnd(), IDC_NETADD_FIRMWARE,
                        fmt::format(L"Not detected: {}", reason).c_str());
        logger_->Log(common::LogLevel::Error,
                     fmt::format(L"Detecting the printer at {} failed: {}", typed.host, reason));
    }
}

void CAddNetworkPrinterDialog::Accept() {
    NetworkPrinter printer = FromControls();
    // A name is made only when there is a host; when both are blank, the empty host is left for
    // NetworkPrinterProblem to report.
    if (printer.name.empty() && !printer.host.empty()) {
        // No name typed: the model and the address say which printer it is.
        const common::ModelRow* row = common::FindModel(printer.model);
        // An unknown model falls back to the bare host as the name.
        printer.name =
            row != nullptr ? fmt::format(L"{} ({})", row->displayName, printer.host) : printer.host;
    }
    const std::string problem = NetworkPrinterProblem(printer);
    // Any problem text keeps the dialog open with a warning, and printer_ stays as it was.
    if (!problem.empty()) {
        MessageBoxW(hwnd(), common::WidenBytes(problem).c_str(), L"Add Network Printer",
                    MB_OK | MB_ICONWARNING);
        return;
    }
    // printer_ is set only here, so the page sees a printer only after OK has passed the check.
    printer_ = std::move(printer);
    End(IDOK);
}

} // namespace orva
