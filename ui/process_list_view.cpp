/*
 * A report-style list control with owner data, whose rows, cells and order all come from the
 * ProcessTable it was built with. The control keeps only a row count: it asks for each cell's text
 * as it paints (LVN_GETDISPINFOW) and for type-ahead matches (LVN_ODFINDITEMW), and HandleNotify
 * answers both from the table. ShowTable publishes a new row count after the table is refilled.
 * SetSortOrder resets the control in place, and while it does, eventsSuspended_ keeps the
 * column-click and right-click callbacks from firing.
 */
#include "ui/process_list_view.h"

#include <cwchar>

namespace varnodel {

namespace {

// Indexed like kColumnWidths and the table's columns, so column i's title, width and sub-item
// number all line up.
constexpr const wchar_t* kColumnTitles[ProcessTable::kColumnCount] = {L"进程ID", L"进程名称",
                                                                      L"进程路径"};

}  // namespace

bool ProcessListView::Create(HWND parent, int controlId) {
    // LVS_OWNERDATA makes the control store no text, and LVS_SHOWSELALWAYS keeps the selection
    // drawn while the focus is elsewhere.
    window_ = ::CreateWindowExW(
        WS_EX_STATICEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_OWNERDATA, kLeft,
        kTop, kWidth, kHeight, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)),
        ::GetModuleHandleW(nullptr), nullptr);
    // On failure window_ stays null and no columns are made.
    if (!window_) return false;

    ::SendMessageW(window_, WM_SETFONT,
                   reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    // The colours are set explicitly rather than taken from the system scheme.
    ListView_SetExtendedListViewStyle(window_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    ListView_SetTextColor(window_, RGB(0, 0, 0));
    ListView_SetTextBkColor(window_, RGB(255, 255, 255));
    ListView_SetBkColor(window_, RGB(255, 255, 255));
    for (int column = 0; column < ProcessTable::kColumnCount; ++column) {
        LVCOLUMNW spec{};
        spec.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        spec.fmt = LVCFMT_LEFT;
        spec.cx = kColumnWidths[column];
        spec.pszText = const_cast<wchar_t*>(kColumnTitles[column]);
        spec.iSubItem = column;
        // The column index doubles as the sub-item, so FillDisplayInfo can pass iSubItem straight
        // to CellText as the table's column.
        ListView_InsertColumn(window_, column, &spec);
    }
    return true;
}

void ProcessListView::ShowTable() {
    // Every row is new: nothing stays selected or focused, and the list starts at the top. The
    // items are not deleted first, which would hide and show the scroll bar again and make it
    // blink.
    ListView_SetItemState(window_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // Clearing the selection mark makes the next shift-click range start afresh instead of from a
    // row of the old contents.
    ListView_SetSelectionMark(window_, -1);
    // For an owner-data list, setting the count is all a refill needs; the text is asked for again
    // on the next paint.
    ListView_SetItemCountEx(window_, table_.RowCount(), 0);
    // An empty table has no row 0 to scroll to.
    if (table_.RowCount() > 0) ListView_EnsureVisible(window_, 0, FALSE);
}

std::vector<int> ProcessListView::SelectedRows() const {
    std::vector<int> rows;
    // Starting from -1 and walking forward gives the indices in ascending order, and an empty
    // vector when nothing is selected.
    for (int row = ListView_GetNextItem(window_, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(window_, row, LVNI_SELECTED)) {
        rows.push_back(row);
    }
    return rows;
}

int ProcessListView::FocusedRow() const {
    return ListView_GetNextItem(window_, -1, LVNI_FOCUSED);
}

void ProcessListView::SelectRows(const std::vector<int>& rows) {
    for (int row : rows) {
        // Indices outside the table are skipped, e.g. ones taken before the table shrank; a
        // repeated index just sets the same state twice.
        if (row >= 0 && row < table_.RowCount()) {
            ListView_SetItemState(window_, row, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
}

void ProcessListView::SelectAll() {
    // Item -1 applies the state to every row.
    ListView_SetItemState(window_, -1, LVIS_SELECTED, LVIS_SELECTED);
}

void ProcessListView::SetSortOrder(int value) {
    table_.SetSortOrder(value);
    // Resetting the control in place has the effects of a new one without destroying a control
    // that may be in the middle of its own column-click notification.
    eventsSuspended_ = true;
    ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(window_);
    for (int column = 0; column < ProcessTable::kColumnCount; ++column) {
        // This also undoes any widths the user dragged.
        ListView_SetColumnWidth(window_, column, kColumnWidths[column]);
    }
    // A large negative scroll on both axes brings the view back to its top-left corner.
    ListView_Scroll(window_, -0x7FFF, -0x7FFF);
    ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(window_, nullptr, TRUE);
    eventsSuspended_ = false;
}

void ProcessListView::FillDisplayInfo(LVITEMW& item) const {
    // There is nothing to do when the control wants no text or gives no usable buffer.
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    const std::wstring& text = table_.CellText(item.iItem, item.iSubItem);
    // The room leaves space for the terminator. With cchTextMax 8 and a 12-character cell, 7
    // characters are copied and pszText[7] gets L'\0'; with cchTextMax 1, only the terminator is
    // written.
    const size_t room = static_cast<size_t>(item.cchTextMax) - 1;
    const size_t count = text.size() < room ? text.size() : room;
    std::wmemcpy(item.pszText, text.data(), count);
    item.pszText[count] = L'\0';
}

// Type-ahead in the list: the first row at or after the start whose ID text begins with what
// was typed, wrapping round to the top.
int ProcessListView::FindRowByIdPrefix(const NMLVFINDITEMW& find) const {
    // Only string searches are answered; any other kind of search finds nothing.
    if (!(find.lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find.lvfi.psz) return -1;
    const std::wstring_view prefix(find.lvfi.psz);
    const int count = table_.RowCount();
    if (count == 0 || prefix.empty()) return -1;
    // A start outside the table falls back to the first row.
    const int start = find.iStart >= 0 && find.iStart < count ? find.iStart : 0;
    for (int step = 0; step < count; ++step) {
        // With 5 rows and a start of 3, rows are tried in the order 3, 4, 0, 1, 2.
        const int row = (start + step) % count;
        // The prefix match is exact and case-sensitive.
        if (std::wstring_view(table_.CellText(row)).starts_with(prefix)) return row;
    }
    return -1;
}

bool ProcessListView::HandleNotify(const NMHDR& header, LRESULT& result) {
    // Notifications from other controls are left for the caller.
    if (header.hwndFrom != window_) return false;
    switch (header.code) {
        case LVN_GETDISPINFOW:
            // The const is dropped because the control expects its buffer to be written through
            // this item.
            FillDisplayInfo(reinterpret_cast<NMLVDISPINFOW*>(const_cast<NMHDR*>(&header))->item);
            result = 0;
            return true;
        case LVN_ODFINDITEMW:
            // The result is the matched row, or -1 when no row matches.
            result = FindRowByIdPrefix(*reinterpret_cast<const NMLVFINDITEMW*>(&header));
            return true;
        case LVN_COLUMNCLICK:
            // The callbacks are skipped while SetSortOrder is resetting the control.
            if (!eventsSuspended_ && onColumnClick) {
                onColumnClick(reinterpret_cast<const NMLISTVIEW*>(&header)->iSubItem);
            }
            result = 0;
            return true;
        case NM_RCLICK:
            if (!eventsSuspended_ && onRightClick) onRightClick();
            result = 0;
            return true;
        default:
            return false;
    }
}

}  // namespace varnodel
