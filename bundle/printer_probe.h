// A printer's replies for the support bundle: the status, firmware version and
// network configuration requests, each shown decoded and with every chunk of
// the conversation in hex.
#pragma once

#include <string>
#include <vector>

#include "comms/printer_comms.h"

namespace orva::bundle {

struct PrinterReplies {
    std::string text;                  // UTF-8, one section per request
    std::vector<std::string> failures; // "status: ..." for each request that failed
};

// Asks the three questions on an open transport; a failing request is noted
// and the next one is still asked.
PrinterReplies AskPrinterReplies(common::IPrinterComms& comms);

} // namespace orva::bundle
