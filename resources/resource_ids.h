// Identifiers shared by the resource scripts and the code.
#pragma once

#define IDD_END_REPORT 200
#define IDC_REPORT_SUMMARY 201
#define IDC_REPORT_LIST 202
#define IDC_REPORT_DETAILS 203
#define IDC_END_ALL 204
#define IDC_RETRY_ELEVATED 205
