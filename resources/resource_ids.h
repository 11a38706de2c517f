// Identifiers shared by the resource scripts and the code.
#pragma once

#define IDD_END_REPORT 200
#define IDC_REPORT_SUMMARY 201
#define IDC_REPORT_LIST 202
#define IDC_REPORT_DETAILS 203
#define IDC_END_ALL 204
#define IDC_RETRY_ELEVATED 205
#define IDC_KEEP_ENDED 206

#define IDD_KEEP_ENDED 210
#define IDC_GUARD_SUMMARY 211
#define IDC_GUARD_LIST 212
#define IDC_GUARD_STOP 213
#define IDC_GUARD_STOP_ALL 214
