/*
 * Stores rows in append order in rows_ and keeps their display order in order_, which maps each
 * display index to a storage index. AppendRow binary-searches order_ by ID text under sortOrder_
 * and inserts there, and every accessor goes through RowAt, which turns a display index into a row
 * or null. Clear empties both vectors together, and SetSortOrder clears rather than re-sorting.
 */
#include "catalogue/process_table.h"

#include <algorithm>

namespace varnodel {

namespace {
// CellText returns this by reference for a missing cell, so it has to outlive every caller.
const std::wstring kEmptyText;
}

void ProcessTable::Clear() {
    rows_.clear();
    order_.clear();
}

int ProcessTable::AppendRow(std::wstring idText) {
    auto place = order_.end();
    if (sortOrder_ != SortOrder::None) {
        const bool ascending = sortOrder_ == SortOrder::Ascending;
        // After any equal texts, as an append asks for the last place.
        place = std::upper_bound(order_.begin(), order_.end(), idText,
                                 [&](const std::wstring& text, int stored) {
                                     const std::wstring& other = rows_[stored].cells[kIdColumn];
                                     // Descending swaps the operands, so upper_bound still lands
                                     // after equal texts: ascending "1000","4" plus "4" goes to
                                     // index 2.
                                     return ascending ? text < other : other < text;
                                 });
    }
    // Taken before the insert, which invalidates place.
    const auto index = place - order_.begin();
    rows_.push_back(Row{{std::move(idText), {}, {}}, std::nullopt});
    order_.insert(place, static_cast<int>(rows_.size() - 1));
    return static_cast<int>(index);
}

ProcessTable::Row* ProcessTable::RowAt(int row) {
    if (row < 0 || row >= RowCount()) return nullptr;
    return &rows_[order_[row]];
}

const ProcessTable::Row* ProcessTable::RowAt(int row) const {
    if (row < 0 || row >= RowCount()) return nullptr;
    return &rows_[order_[row]];
}

void ProcessTable::SetCellText(int row, int column, std::wstring text) {
    Row* target = RowAt(row);
    if (!target || column < 0 || column >= kColumnCount) return;
    target->cells[column] = std::move(text);
}

const std::wstring& ProcessTable::CellText(int row, int column) const {
    const Row* target = RowAt(row);
    if (!target || column < 0 || column >= kColumnCount) return kEmptyText;
    return target->cells[column];
}

void ProcessTable::SetCreationTime(int row, std::optional<ProcessCreationTime> time) {
    if (Row* target = RowAt(row)) target->creationTime = time;
}

std::optional<ProcessCreationTime> ProcessTable::CreationTime(int row) const {
    const Row* target = RowAt(row);
    return target ? target->creationTime : std::nullopt;
}

void ProcessTable::SetSortOrder(int value) {
    // For example, 5 becomes 2 (Descending) and -1 becomes 0 (None).
    sortOrder_ = static_cast<SortOrder>(std::clamp(value, 0, 2));
    Clear();
}

}  // namespace varnodel
