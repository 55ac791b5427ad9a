/*
 * Holds a fixed table of the supported printer models, each row tying a USB product id and model
 * number to a display name, hardware id and short code. ModelTable hands out the whole table, and
 * FindModel looks up one row by model number.
 */
#include "common/model_table.h"

#include <array>

namespace orva::common {

namespace {
// Rows are listed in model-number order, but FindModel compares the model field, so lookups do not
// depend on that order.
constexpr std::array<ModelRow, 9> kRows{{
    {0x0141, 1, L"ORVA Tagmate 750", L"USBPRINT\\ORVATagmate_7501B2E", L"TM750"},
    {0x0142, 2, L"ORVA Tagmate 750 Swift", L"USBPRINT\\ORVATagmate_750_4C19", L"TM750S"},
    {0x0143, 3, L"ORVA Tagmate 7W", L"USBPRINT\\ORVATagmate_7W9D03", L"TM7W"},
    {0x0144, 4, L"ORVA Tagmate 750 Dual Swift", L"USBPRINT\\ORVATagmate_750_E6A7", L"TM750DS"},
    {0x0145, 5, L"ORVA Tagmate 750 Plus", L"USBPRINT\\ORVATagmate_750_2F58", L"TM750P"},
    {0x0146, 6, L"ORVA Tagmate 750 Dual Plus", L"USBPRINT\\ORVATagmate_750_D914", L"TM750DP"},
    {0x0147, 7, L"ORVA Tagmate 7W Plus", L"USBPRINT\\ORVATagmate_7W_5C2A", L"TM7WP"},
    {0x0251, 8, L"ORVA Tagdeck Office 820", L"USBPRINT\\ORVATagdeck_820A3F1", L"TD820"},
    {0x0252, 9, L"ORVA Tagdeck Office 840", L"USBPRINT\\ORVATagdeck_840B6E0", L"TD840"},
}};
} // namespace

// The span views static storage, so it stays valid for the whole program.
std::span<const ModelRow> ModelTable() { return kRows; }

const ModelRow* FindModel(int model) {
    for (const ModelRow& row : kRows)
        if (row.model == model)
            return &row;
    // Reached for 0, negative numbers and anything above 9.
    return nullptr;
}

} // namespace orva::common
