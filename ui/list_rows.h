#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varnodel {

// The lists of the dialogs, filled the one way: columns of a title and a width, rows of texts in
// the columns' order.
void AddListColumns(HWND list, const std::vector<std::pair<const wchar_t*, int>>& columns);
// Adds a row at the end; gives its index, or -1 when the list refused it.
int AppendListRow(HWND list, const std::vector<std::wstring>& cells);
// Puts `rows` in place of the list's rows, painted once when all are there.
void FillListRows(HWND list, const std::vector<std::vector<std::wstring>>& rows);

// Hands a list's notification to `handler`, which says whether it handled it and how the dialog
// answers; the answer goes back as a dialog's answers do. True when handled.
bool ForwardListNotify(HWND dialog, const NMHDR& header,
                       const std::function<bool(const NMHDR& header, LRESULT& result)>& handler);

}  // namespace varnodel
