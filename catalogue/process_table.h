#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_services.h"

namespace varnodel {

enum class SortOrder : int { None = 0, Ascending = 1, Descending = 2 };

// The rows that the process list shows: ID text, file name and path per row, kept in display
// order. While sorted, an appended row goes straight to its place by its ID text, compared
// character by character ("1000" before "4"); later cell texts never move a row.
class ProcessTable {
  public:
    static constexpr int kColumnCount = 3;
    static constexpr int kIdColumn = 0;
    static constexpr int kNameColumn = 1;
    static constexpr int kPathColumn = 2;

    void Clear();
    // Returns the index at which the new row stands.
    int AppendRow(std::wstring idText);
    void SetCellText(int row, int column, std::wstring text);
    // Empty text for a row or column that doesn't exist.
    const std::wstring& CellText(int row, int column = kIdColumn) const;
    int RowCount() const { return static_cast<int>(order_.size()); }

    // Remembered with the row so that a later command can tell a reused process ID apart.
    void SetCreationTime(int row, std::optional<ProcessCreationTime> time);
    std::optional<ProcessCreationTime> CreationTime(int row) const;

    SortOrder GetSortOrder() const { return sortOrder_; }
    // Stores the value limited to 0..2 and empties the table, also when it did not change.
    void SetSortOrder(int value);

  private:
    struct Row {
        std::array<std::wstring, kColumnCount> cells;
        std::optional<ProcessCreationTime> creationTime;
    };

    Row* RowAt(int row);
    const Row* RowAt(int row) const;

    // Rows stay where they were stored; order_ maps display index to storage, so a sorted
    // insert moves one integer per row below it instead of whole rows.
    std::vector<Row> rows_;
    std::vector<int> order_;
    SortOrder sortOrder_ = SortOrder::Ascending;
};

}  // namespace varnodel
