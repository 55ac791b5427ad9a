/*
 * Builds the printer details dialog and its Summary page. The Summary rows are computed once in
 * the constructor, from the dialog's own copy of the USB entry or from the network printer, and
 * the Management page is made alongside. OnInitDialog attaches the tab control, creates both pages
 * inside it, selects the initial page and titles the window with the printer's name. Esc, the
 * Close button and the frame's close button all lead to TryClose, which asks the Management page
 * first and then the current page.
 */
#include "app/printer_dialog.h"

#include <commctrl.h>

#include <fmt/xchar.h>

#include "common/model_table.h"
#include "devices/device_tree.h"
#include "res/resource.h"
#include "ui/controls.h"
#include "ui/window_helpers.h"

namespace orva {

namespace {

// The tab control stretches with the dialog, while the Close button is shifted in both directions.
const ui::ResizeEntry kDialogResizeMap[] = {
    {IDC_PRINTER_TAB, ui::SizeX | ui::SizeY},
    {IDCANCEL, ui::MoveX | ui::MoveY},
};
const ui::ResizeEntry kSummaryResizeMap[] = {{IDC_SUMMARY_LIST, ui::SizeX | ui::SizeY}};

// Appends nine rows per node: name with description, seven bulleted properties, and an empty
// separator. A USB node with one printer holding two queues gives four blocks, so 36 rows.
void AddBlock(std::vector<std::pair<std::wstring, std::wstring>>& rows,
              const common::DEV_INFO& node) {
    const std::wstring bullet = L"  \u25CF ";
    rows.emplace_back(node.name, node.description);
    rows.emplace_back(bullet + L"Class", node.className);
    rows.emplace_back(bullet + L"Instance ID", node.instanceId);
    rows.emplace_back(bullet + L"Parent ID", node.parentId);
    rows.emplace_back(bullet + L"Container ID", common::GuidText(node.containerId));
    rows.emplace_back(bullet + L"Present", node.isPresent ? L"Yes" : L"No");
    rows.emplace_back(bullet + L"Has Problems", node.hasProblem ? L"Yes" : L"No");
    // A status of 26 shows as "0x0000001A".
    rows.emplace_back(bullet + L"Status", fmt::format(L"0x{:08X}", node.status));
    rows.emplace_back(L"", L"");
}

} // namespace

std::vector<std::pair<std::wstring, std::wstring>>
SummaryRows(const common::FULL_DEV_ENTRY& device) {
    std::vector<std::pair<std::wstring, std::wstring>> rows;
    // The USB node comes first, then each printer node followed directly by its own queues.
    AddBlock(rows, device);
    for (const common::PRN_ENTRY& printer : device.printers) {
        AddBlock(rows, printer.printer);
        for (const common::PQ_DEV_INFO& queue : printer.queues)
            AddBlock(rows, queue);
    }
    return rows;
}

std::vector<std::pair<std::wstring, std::wstring>> SummaryRows(const NetworkPrinter& printer) {
    const std::wstring bullet = L"  \u25CF ";
    // An unknown model gives no row, so the raw model number is shown instead.
    const common::ModelRow* row = common::FindModel(printer.model);
    return {
        {printer.name, L"Network printer"},
        {bullet + L"Model",
         row != nullptr ? std::wstring(row->displayName) : fmt::format(L"{}", printer.model)},
        {bullet + L"Address", printer.host},
        {bullet + L"Port", fmt::format(L"{}", printer.port)},
        {bullet + L"Endpoint", fmt::format(L"TCP {}", AddressText(printer))},
        {bullet + L"Printer Lock", EndpointOf(printer).lockKey},
        {L"", L""},
    };
}

CPrinterSummaryPage::CPrinterSummaryPage(std::vector<std::pair<std::wstring, std::wstring>> rows)
    : PageDialog(IDD_PRINTER_SUMMARY), rows_(std::move(rows)) {}

bool CPrinterSummaryPage::OnInitDialog(HWND) {
    InitResizing(kSummaryResizeMap);
    const ui::ListView view(Item(IDC_SUMMARY_LIST));
    view.SetExtendedStyle(LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_FULLROWSELECT |
                          LVS_EX_GRIDLINES);
    view.SetExplorerTheme();
    view.InsertColumn(0, L"Property", 100);
    view.InsertColumn(1, L"Value", 100);
    view.DeleteAllItems();
    for (const auto& [property, value] : rows_) {
        // Each row is appended at the current count, so the list keeps the order of rows_.
        const int row = view.InsertItem(view.ItemCount(), property.c_str(), -1);
        view.SetItemText(row, 1, value.c_str());
    }
    view.AutoSizeColumn(0);
    view.AutoSizeColumn(1);
    // False leaves the focus with the details dialog.
    return false;
}

// device_ is declared before the pages, so it is initialised first and destroyed last; the
// Management page holds it by reference.
CPrinterDialog::CPrinterDialog(const common::FULL_DEV_ENTRY& device, common::LoggerPtr logger,
                               int initialPage)
    : DialogImpl(IDD_PRINTER_DIALOG), device_(device), title_(device.DisplayName()),
      logger_(std::move(logger)), summaryPage_(SummaryRows(device_)),
      mgmtPage_(std::make_unique<CPrinterMgmtPage>(device_, logger_)), initialPage_(initialPage) {}

CPrinterDialog::CPrinterDialog(const common::FULL_DEV_ENTRY& device, common::LoggerPtr logger,
                               int initialPage, CPrinterMgmtPage::ChooseFile chooseFirmware)
    : DialogImpl(IDD_PRINTER_DIALOG), device_(device), title_(device.DisplayName()),
      logger_(std::move(logger)), summaryPage_(SummaryRows(device_)),
      mgmtPage_(std::make_unique<CPrinterMgmtPage>(device_, logger_, std::move(chooseFirmware))),
      initialPage_(initialPage) {}

// For a network printer device_ stays a default-constructed empty entry.
CPrinterDialog::CPrinterDialog(const NetworkPrinter& printer, common::LoggerPtr logger,
                               int initialPage, CPrinterMgmtPage::ChooseFile chooseFirmware)
    : DialogImpl(IDD_PRINTER_DIALOG), title_(printer.name), logger_(std::move(logger)),
      summaryPage_(SummaryRows(printer)),
      mgmtPage_(std::make_unique<CPrinterMgmtPage>(printer, logger_, std::move(chooseFirmware))),
      initialPage_(initialPage) {}

CPrinterDialog::~CPrinterDialog() {
    // A modeless dialog (the tests make one) goes with its pages while the
    // page objects are still alive.
    if (HWND window = hwnd())
        if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId())
            DestroyWindow(window);
}

bool CPrinterDialog::OnInitDialog(HWND) {
    InitResizing(kDialogResizeMap);
    ui::CenterWindow(hwnd());

    SetWindowIcons(IDI_APP);

    HWND tab = Item(IDC_PRINTER_TAB);
    pageHost_.Attach(tab);
    SetWindowLongPtrW(tab, GWL_EXSTYLE, GetWindowLongPtrW(tab, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);

    // Summary is page 0 and Management page 1, but a page whose Create fails is skipped, shifting
    // the later index. The image -1 gives the tab no icon.
    ui::PageDialog* const pages[] = {&summaryPage_, mgmtPage_.get()};
    for (ui::PageDialog* page : pages)
        if (page->Create(tab) != nullptr)
            pageHost_.AddPage(page->hwnd(), -1);
    pageHost_.Select(initialPage_, false);

    HMENU systemMenu = GetSystemMenu(hwnd(), FALSE);
    AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(systemMenu, MF_STRING, IDM_SHOW_LOG_WINDOW, L"Show Log Window");

    SetWindowTextW(hwnd(), fmt::format(L"{} - Properties", title_).c_str());
    return true;
}

// The Management page is asked even when Summary is current.
void CPrinterDialog::TryClose() {
    // The Management page refuses (and says why) while a firmware update runs,
    // whichever page is current.
    if (!mgmtPage_->CanClose())
        return;
    if (pageHost_.CurrentPageConsents())
        End(IDCANCEL);
}

// Close and Esc (both IDCANCEL) and the frame's close button.
bool CPrinterDialog::OnCommand(int id, int, HWND) {
    // Any other command is left to the default processing.
    if (id != IDCANCEL)
        return false;
    TryClose();
    return true;
}

bool CPrinterDialog::OnClose() {
    TryClose();
    return true;
}

bool CPrinterDialog::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id == IDC_PRINTER_TAB)
        return pageHost_.HandleNotify(header, result);
    return false;
}

bool CPrinterDialog::OnSysCommand(UINT command, LPARAM) {
    if (command == IDM_SHOW_LOG_WINDOW && logger_)
        logger_->Show();
    // False lets every system command still get the default processing.
    return false;
}

void CPrinterDialog::OnSize(UINT type, int, int) {
    // No layout while minimized; the next restore sends a new size.
    if (type != SIZE_MINIMIZED)
        pageHost_.LayoutPages();
}

} // namespace orva
