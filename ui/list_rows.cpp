/*
 * Helpers for list-view controls. Columns are inserted in order, with subitem numbers equal to
 * their positions. A row goes in as an item holding the first cell, plus subitem texts for the
 * others. FillListRows rebuilds a list with redrawing suspended. ForwardListNotify lets a
 * notification handler answer through DWLP_MSGRESULT, as dialog procedures must.
 */
#include "ui/list_rows.h"

namespace varnodel {

void AddListColumns(HWND list, const std::vector<std::pair<const wchar_t*, int>>& columns) {
    for (size_t i = 0; i < columns.size(); ++i) {
        LVCOLUMNW format{};
        format.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        format.pszText = const_cast<wchar_t*>(columns[i].first);
        format.iSubItem = static_cast<int>(i);
        format.cx = columns[i].second;
        ListView_InsertColumn(list, static_cast<int>(i), &format);
    }
}

int AppendListRow(HWND list, const std::vector<std::wstring>& cells) {
    if (cells.empty()) return -1;
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // Inserting at the current count puts the row last; cell 0 becomes the item itself, which is
    // why empty cells were refused.
    item.iItem = ListView_GetItemCount(list);
    item.pszText = const_cast<wchar_t*>(cells[0].c_str());
    const int index = ListView_InsertItem(list, &item);
    if (index < 0) return index;
    for (size_t column = 1; column < cells.size(); ++column) {
        ListView_SetItemText(list, index, static_cast<int>(column),
                             const_cast<wchar_t*>(cells[column].c_str()));
    }
    return index;
}

void FillListRows(HWND list, const std::vector<std::vector<std::wstring>>& rows) {
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list);
    for (const std::vector<std::wstring>& cells : rows) AppendListRow(list, cells);
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

bool ForwardListNotify(HWND dialog, const NMHDR& header,
                       const std::function<bool(const NMHDR& header, LRESULT& result)>& handler) {
    LRESULT result = 0;
    // When the handler declines, DWLP_MSGRESULT is left untouched.
    if (!handler(header, result)) return false;
    ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, result);
    return true;
}

}  // namespace varnodel
