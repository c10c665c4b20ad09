// Identifiers shared by the resource script and the program. Plain defines:
// the resource compiler reads this file too.
#pragma once

#define IDI_APP 104
#define IDB_BACKGROUND 105
#define IDR_WAIT_ANIMATION 2

#define IDD_PROGRESS 9
#define IDD_NOTES 101
#define IDD_CONNECT 102
#define IDD_RESULT 103
#define IDD_README 104

#define IDC_INFO_TEXT 1001
#define IDC_HEADING 1003
#define IDC_CREDITS 1004
#define IDC_CANCEL 1005
#define IDC_ANIMATION 1007
#define IDC_PROGRESS_BAR 1008
#define IDC_STATUS_LINE 1010
// Made by the pages at run time, not in the templates.
#define IDC_PROGRESS_LINE 1011
#define IDC_LOG_LINE 1012
#define IDC_NEXT 1014
