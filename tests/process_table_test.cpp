/*
 * Tests of ProcessTable: how rows are placed under each sort order, the row index AppendRow
 * returns, per-row cells and creation times, and reads of cells that do not exist. Ascending order
 * compares IDs as text, not as numbers.
 */
#include "catalogue/process_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnodel {
namespace {

std::vector<std::wstring> IdColumn(const ProcessTable& table) {
    std::vector<std::wstring> ids;
    for (int row = 0; row < table.RowCount(); ++row) ids.push_back(table.CellText(row));
    return ids;
}

TEST(ProcessTable, AscendingOrderComparesIdsAsTextAndReturnsWhereEachRowStands) {
    ProcessTable table;
    ASSERT_EQ(table.GetSortOrder(), SortOrder::Ascending);
    EXPECT_EQ(table.AppendRow(L"4"), 0);
    // "1000" goes first because '1' sorts before '4', which pushes "4" down to row 1.
    EXPECT_EQ(table.AppendRow(L"1000"), 0);
    // "4" is a prefix of "40", so "40" sorts after it and lands at index 2.
    EXPECT_EQ(table.AppendRow(L"40"), 2);
    EXPECT_EQ(table.AppendRow(L"8"), 3);
    EXPECT_EQ(IdColumn(table), (std::vector<std::wstring>{L"1000", L"4", L"40", L"8"}));
}

TEST(ProcessTable, CellsSetThroughTheReturnedIndexLandInTheirOwnRow) {
    ProcessTable table;
    for (const wchar_t* id : {L"300", L"20", L"1"}) {
        // "20" is placed before "300", shifting it to row 1, so cells written earlier must move
        // with their row.
        const int row = table.AppendRow(id);
        table.SetCellText(row, ProcessTable::kNameColumn, std::wstring(id) + L".exe");
        table.SetCreationTime(row, std::stoull(id));
    }
    for (int row = 0; row < table.RowCount(); ++row) {
        EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), table.CellText(row) + L".exe");
        EXPECT_EQ(table.CreationTime(row), std::stoull(table.CellText(row)));
    }
}

TEST(ProcessTable, OtherOrdersKeepAppendOrderOrReverseIt) {
    ProcessTable none;
    none.SetSortOrder(0);
    ProcessTable descending;
    descending.SetSortOrder(2);
    for (const wchar_t* id : {L"4", L"1000", L"40", L"8"}) {
        none.AppendRow(id);
        descending.AppendRow(id);
    }
    EXPECT_EQ(IdColumn(none), (std::vector<std::wstring>{L"4", L"1000", L"40", L"8"}));
    EXPECT_EQ(IdColumn(descending), (std::vector<std::wstring>{L"8", L"40", L"4", L"1000"}));
}

TEST(ProcessTable, SortOrderIsLimitedAndEveryWriteEmptiesTheTable) {
    ProcessTable table;
    // Values below 0 become None and values above 2 become Descending. The row appended each round
    // shows that every write empties the table, even one that keeps the current order.
    const std::pair<int, SortOrder> cases[] = {
        {-5, SortOrder::None},      {0, SortOrder::None},       {1, SortOrder::Ascending},
        {2, SortOrder::Descending}, {3, SortOrder::Descending}, {1, SortOrder::Ascending}};
    for (auto [written, stored] : cases) {
        table.AppendRow(L"12");
        table.SetSortOrder(written);
        EXPECT_EQ(table.GetSortOrder(), stored) << written;
        EXPECT_EQ(table.RowCount(), 0) << written;
    }
}

TEST(ProcessTable, MissingCellsReadAsEmptyAndLongTextsReadBackWhole) {
    ProcessTable table;
    const int row = table.AppendRow(L"7");
    // A path longer than MAX_PATH, made of non-ASCII characters, must read back uncut.
    const std::wstring longPath = L"C:\\" + std::wstring(600, L'路') + L"\\a.exe";
    table.SetCellText(row, ProcessTable::kPathColumn, longPath);
    EXPECT_EQ(table.CellText(row, ProcessTable::kPathColumn), longPath);
    EXPECT_EQ(table.CellText(row, ProcessTable::kNameColumn), L"");
    // A row past the end, a negative row and column 3 all read as empty instead of failing.
    EXPECT_EQ(table.CellText(row + 1), L"");
    EXPECT_EQ(table.CellText(-1), L"");
    EXPECT_EQ(table.CellText(row, 3), L"");
    table.SetCellText(5, 0, L"ignored");  // no such row: nothing happens
    EXPECT_EQ(table.RowCount(), 1);
    table.Clear();
    EXPECT_EQ(table.RowCount(), 0);
    EXPECT_EQ(table.CellText(0), L"");
}

}  // namespace
}  // namespace varnodel
