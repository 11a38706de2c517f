#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <vector>

#include "catalogue/process_table.h"

namespace varnodel {

// The process list: a report-view list control that shows a ProcessTable. The rows
// live in the table; the control asks for each cell as it paints (owner data), so filling it
// costs nothing per row and the table's sorted order is the order shown.
class ProcessListView {
  public:
    static constexpr int kLeft = 16, kTop = 40, kWidth = 672, kHeight = 392;
    static constexpr int kColumnWidths[ProcessTable::kColumnCount] = {100, 220, 320};

    explicit ProcessListView(ProcessTable& table) : table_(table) {}

    bool Create(HWND parent, int controlId);
    HWND Window() const { return window_; }
    ProcessTable& Table() { return table_; }

    // Shows the table's rows as they now are: no row selected, scrolled to the top.
    void ShowTable();
    // Indices of the selected rows, ascending.
    std::vector<int> SelectedRows() const;
    // The row with the focus rectangle, or -1.
    int FocusedRow() const;
    // Adds the rows to the selection; the focus and the rest of the selection stay.
    void SelectRows(const std::vector<int>& rows);
    void SelectAll();

    SortOrder GetSortOrder() const { return table_.GetSortOrder(); }
    // Stores the order, empties the table and puts the control back as it was created: no rows,
    // the configured column widths, scrolled to the top; place, focus and visibility stay.
    void SetSortOrder(int value);

    // Handles a notification from the control; false when it isn't one of ours.
    bool HandleNotify(const NMHDR& header, LRESULT& result);

    std::function<void(int column)> onColumnClick;
    std::function<void()> onRightClick;

  private:
    void FillDisplayInfo(LVITEMW& item) const;
    int FindRowByIdPrefix(const NMLVFINDITEMW& find) const;

    ProcessTable& table_;
    HWND window_ = nullptr;
    bool eventsSuspended_ = false;
};

}  // namespace varnodel
