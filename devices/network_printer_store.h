// Where the network printer list lives: the platform's per-user store of its
// records (see network_printers.h for the record and the places).
#pragma once

#include <string>
#include <vector>

namespace orva::detail {

// The records in store order; empty when there is no list yet. Throws
// TmException when the store exists but cannot be read.
std::vector<std::wstring> ReadNetworkPrinterRecords();
// Replaces the whole list. Throws TmException when it cannot be written.
void WriteNetworkPrinterRecords(const std::vector<std::wstring>& records);

} // namespace orva::detail
