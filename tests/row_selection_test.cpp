#include "catalogue/row_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnodel {
namespace {

struct Row {
    const wchar_t* id;
    const wchar_t* name;
    const wchar_t* path;
};

ProcessTable TableOf(std::initializer_list<Row> rows) {
    ProcessTable table;
    table.SetSortOrder(0);  // rows stay in the order given
    for (const Row& row : rows) {
        const int index = table.AppendRow(row.id);
        table.SetCellText(index, ProcessTable::kNameColumn, row.name);
        table.SetCellText(index, ProcessTable::kPathColumn, row.path);
    }
    return table;
}

TEST(RowsAlike, SelectsEveryCopyOfTheSelectedProgramsAndNothingElse) {
    const ProcessTable table = TableOf({
        {L"10", L"worker.exe", L"C:\\Suite\\worker.exe"},
        {L"11", L"other.exe", L"C:\\Suite\\other.exe"},    // same folder, other program
        {L"12", L"WORKER.EXE", L"c:\\suite\\WORKER.exe"},  // case differs only
        {L"13", L"worker.exe", L"D:\\Copy\\worker.exe"},   // same name, other file
        {L"14", L"worker.exe", L""},                       // its path can't be read
        {L"15", L"worker.exe", L"C:\\Suite\\worker.exe"},
        {L"16", L"svc.exe", L""},
        {L"17", L"SVC.exe", L"C:\\Windows\\svc.exe"},
        {L"18", L"Ωμέγα.exe", L"C:\\Ωμέγα\\ΩΜΈΓΑ.exe"},
        {L"19", L"ωμέγα.exe", L"c:\\ωμέγα\\ωμέγα.exe"},
    });
    const struct {
        const char* name;
        std::vector<int> selected;
        std::vector<int> alike;
    } cases[] = {
        {"one copy selected", {0}, {0, 2, 4, 5}},
        {"two programs selected", {1, 5}, {0, 1, 2, 4, 5}},
        {"a row without a path matches by name", {6}, {6, 7}},
        {"a row without a path is matched by name", {7}, {6, 7}},
        {"the nameless copy selected", {4}, {0, 2, 3, 4, 5}},
        {"case folding beyond ASCII", {8}, {8, 9}},
        {"nothing selected", {}, {}},
        {"rows that don't exist", {-1, 40}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RowsAlike(table, c.selected), c.alike);
    }
}

TEST(RowsAsText, OneLineARowInRowOrderWithTabsBetweenTheCells) {
    const ProcessTable table = TableOf({
        {L"4", L"System", L""},
        {L"1000", L"a b.exe", L"C:\\Program Files\\a b.exe"},
        {L"-1", L"\U0001F600.exe", L"C:\\\U0001F600 \x8FDB\x7A0B\\\U0001F600.exe"},
    });
    EXPECT_EQ(RowsAsText(table, {2, 0, 2, 1, 7}),
              L"4\tSystem\t\r\n"
              L"1000\ta b.exe\tC:\\Program Files\\a b.exe\r\n"
              L"-1\t\U0001F600.exe\tC:\\\U0001F600 \x8FDB\x7A0B\\\U0001F600.exe");
    EXPECT_EQ(RowsAsText(table, {}), L"");
}

}  // namespace
}  // namespace varnodel
