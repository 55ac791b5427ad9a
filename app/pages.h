// The pages of the main dialog, each in its own header.
#pragma once

#include "app/drivers_page.h"
#include "app/logs_page.h"
#include "app/printers_page.h"
#include "app/settings_page.h"
