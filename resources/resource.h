// Resource numbers of the window console (vorstal.rc) and the ids its code uses.
#pragma once

#define IDS_APP_TITLE 103
#define IDS_WINDOW_CLASS 109
#define IDD_ABOUTBOX 103
#define IDC_VORSTAL 109  // accelerator table
#define IDI_VORSTAL 130
#define IDD_PANEL 131

#define IDM_ABOUT 104
#define IDM_EXIT 105

#define IDC_BTN_START 1016
#define IDC_STATIC_LINK 1041
#define IDC_BTN_CLEAR 1042
#define IDC_STATIC_COUNT 1043
#define IDC_EDIT_PORT 1199
#define IDC_EDIT_NAME 1200
#define IDC_EDIT_PASSWORD 1201
#define IDC_LIST_LOG 1202

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
