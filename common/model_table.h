// The nine supported printer models. The model number is the row number; 0 means
// a device is not a supported one.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orva::common {

// The maker's USB vendor id, fixed at build time.
#ifndef TM7XX_USB_VENDOR_ID
#define TM7XX_USB_VENDOR_ID 0xF0A5
#endif
inline constexpr uint16_t kMakerVendorId = TM7XX_USB_VENDOR_ID;

struct ModelRow {
    uint16_t productId;
    int model;
    std::wstring_view displayName;
    std::wstring_view hardwareId;
    std::wstring_view shortCode;
};

std::span<const ModelRow> ModelTable();
// The row of a model number, or nullptr.
const ModelRow* FindModel(int model);

} // namespace orva::common
