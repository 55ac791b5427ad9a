// "Add Network Printer" (dialog 213), from the Printers page's Refresh
// drop-down: the printer's address or host name, its port, its model (chosen,
// or detected from the printer's status and version replies by "Detect") and
// the name it is listed under. The page saves what the dialog returns.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "common/logger.h"
#include "devices/network_printers.h"
#include "ui/dialog.h"

namespace orva {

class CAddNetworkPrinterDialog : public ui::DialogImpl {
  public:
    // What "Detect" asks: the printer's model and firmware at host:port, or
    // a TmException with the reason. The product asks the printer.
    using Detect = std::function<DetectedPrinter(const std::wstring& host, uint16_t port)>;

    explicit CAddNetworkPrinterDialog(common::LoggerPtr logger, Detect detect = nullptr);

    // The printer the user confirmed with OK.
    const std::optional<NetworkPrinter>& printer() const { return printer_; }

  protected:
    bool OnInitDialog(HWND focus) override;
    bool OnCommand(int id, int code, HWND control) override;

  private:
    void DetectModel();
    void Accept();
    // The fields as typed; a port that is not a number is 0.
    NetworkPrinter FromControls() const;

    common::LoggerPtr logger_;
    Detect detect_;
    std::optional<NetworkPrinter> printer_;
};

} // namespace orva
