// Resource ids of the GUI tests' own dialog (tests/gui/controls_test.rc).
#pragma once

#define IDD_CONTROLS_TEST 9000
#define IDC_T_LIST 9001
#define IDC_T_SPLIT 9002
#define IDC_T_PROGRESS 9003
#define IDC_T_IP 9004
#define IDC_T_COMBO 9005
#define IDC_T_NUMBER 9006
#define IDC_T_CHECK 9007
#define IDC_T_GROUP 9008
#define IDC_T_GROUP_CHECK 9009
#define IDC_T_INSIDE 9010
#define IDR_T_SPLIT_MENU 9020
#define ID_T_SPLIT_FIRST 9021
#define ID_T_SPLIT_SECOND 9022
// A plain top-level dialog that hosts one page and asks it before it closes.
#define IDD_T_PAGE_HOST 9030
