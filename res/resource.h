// Resource ids of TM7xxGUtil.exe: dialogs, controls, commands, menu, string and
// icons. Included by the resource script and by the code, so plain defines only.
#pragma once

// Dialogs.
#define IDD_MAIN 200
#define IDD_PRINTERS_PAGE 201
#define IDD_DRIVERS_PAGE 202
#define IDD_SETTINGS_PAGE 203
#define IDD_LOGS_PAGE 204
#define IDD_LOG_WINDOW 300

// Controls.
#define IDC_MAIN_TAB 1039
#define IDC_LOG_LIST 1037
#define IDC_LOG_TOOLBAR 1045
#define IDC_PAGE_NOTE 1100

// Commands.
#define ID_LOG_SAVE 1041
#define ID_LOG_CLEAR 1042
#define IDM_SHOW_LOG_WINDOW 32772
#define ID_PRINTER_PROPERTIES 32775
#define ID_PRINTER_SEND_FILE 32776
#define ID_PRINTER_UNINSTALL 32777

// Menu and string.
#define IDR_PRINTER_MENU 600
#define IDS_APP_NAME 801

// Icons.
#define IDI_APP 99
#define IDI_PRINTER 101
#define IDI_LOG_INFO 120
#define IDI_LOG_SUCCESS 121
#define IDI_LOG_WARNING 122
#define IDI_LOG_ERROR 123
#define IDI_LOG_CLEAR 124
#define IDI_LOG_SAVE 125
#define IDI_DRIVERS 126
#define IDI_SETTINGS 127
#define IDI_LOGS 128
// The tiles of the Printers page, one per model picture.
#define IDI_TILE_GENERIC 4096
#define IDI_TILE_MODEL1 4136
#define IDI_TILE_MODEL2 4137
#define IDI_TILE_MODEL3 4138
#define IDI_TILE_MODEL5 4140
#define IDI_TILE_MODEL6 4141
#define IDI_TILE_MODEL7 4142
#define IDI_TILE_MODEL8 8202
#define IDI_TILE_MODEL9 8208
