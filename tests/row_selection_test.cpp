/*
 * Tests how rows of a ProcessTable are matched, rendered and ended. RowsAlike widens a selection
 * to every row of the same program: paths are compared ignoring case, including non-ASCII letters,
 * and a row without a path is compared by name. RowsAsText joins chosen rows in row order.
 * ProcessesOfRows feeds EndProcessSet, which must end each process once and make no calls for rows
 * whose ID reads as 0. FakeProcessServices records every call as a name and ID pair, so a test can
 * compare the whole sequence.
 */
#include "catalogue/row_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalogue/process_catalogue.h"
#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;
using Call = std::pair<std::string, uint32_t>;

// Cell texts for one row. The ID is kept as text, as the table holds it.
struct Row {
    const wchar_t* id;
    const wchar_t* name;
    const wchar_t* path;
};

// Builds a table whose row indices are the positions in `rows`. Each row's ID goes to AppendRow,
// and the returned index is used to set its name and path cells.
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
    // Each case lists the selected indices and the expected matches. Matches come back ascending
    // and without duplicates.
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
    // Trace of "two programs selected": row 1 matches only itself. Row 5 matches rows 0, 2 and 5
    // by path and row 4 by name. The union, sorted, is {0, 1, 2, 4, 5}. Row 3 is left out because
    // it has a path and that path differs.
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
    // The selection {2, 0, 2, 1, 7} yields rows 0, 1 and 2 once each, in row order. The repeated 2
    // and the nonexistent 7 add nothing. Row 0's empty path still leaves its trailing tab, and the
    // last line has no closing CRLF.
    EXPECT_EQ(RowsAsText(table, {2, 0, 2, 1, 7}),
              L"4\tSystem\t\r\n"
              L"1000\ta b.exe\tC:\\Program Files\\a b.exe\r\n"
              L"-1\t\U0001F600.exe\tC:\\\U0001F600 \x8FDB\x7A0B\\\U0001F600.exe");
    EXPECT_EQ(RowsAsText(table, {}), L"");
}

// The processes of selected rows, as the commands that end rows hand them to EndProcessSet.
TEST(EndProcessesOfRows, TwoRowsNamingOneProcessEndItOnce) {
    FakeProcessServices services;
    services.Add(7, L"p.exe");
    ProcessTable table;
    table.SetSortOrder(0);
    // The last is a full-width 7. Rows without a creation time are told by their program.
    services.processes.at(7).path = L"C:\\p\\p.exe";
    // "7", "007" and full-width 7 all read as process 7. The path cell differs from the real path
    // only in case.
    for (const wchar_t* text : {L"7", L"007", L"\xFF17"}) {
        table.SetCellText(table.AppendRow(text), ProcessTable::kPathColumn, L"C:\\P\\P.EXE");
    }

    EndProcessSet(ProcessesOfRows(table, {0, 1, 2}), services);

    // One call of each kind for process 7 shows the three rows were merged into one process before
    // anything was opened.
    EXPECT_EQ(services.calls,
              (std::vector<Call>{
                  {"open", 7}, {"join", 7}, {"suspend", 7}, {"terminate", 7}, {"group-end", 7}}));
}

TEST(EndProcessesOfRows, NothingSelectedOrNoUsableIdAsksNothing) {
    {
        // Three processes listed as rows 0, 1 and 2.
        FakeProcessServices listed;
        // The IDs are added out of numeric order; RefreshProcessList fills the table from this
        // listing.
        for (uint32_t id : {33u, 11u, 22u}) listed.Add(id, L"p.exe", L"C:\\p\\p.exe");
        ProcessTable three;
        RefreshProcessList(three, listed);
        ASSERT_EQ(three.RowCount(), 3);
        EXPECT_FALSE(EndProcessSet(ProcessesOfRows(three, {}), listed).ownProcessSelected);
        // Rows out of range read as empty text, which is ID 0.
        EXPECT_FALSE(
            EndProcessSet(ProcessesOfRows(three, {-1, 3, 1000}), listed).ownProcessSelected);
        EXPECT_TRUE(listed.calls.empty());
    }

    // Texts that read as ID 0: nothing is opened, nothing ended (ID 0 would name the caller).
    FakeProcessServices services;
    // Making ID 0 both the caller and a listed process means any text passed on as ID 0 would show
    // up in `calls`.
    services.ownId = 0;
    services.Add(0, L"idle");
    ProcessTable table;
    table.SetSortOrder(0);
    // Each text is expected to read as 0: not a number, a signed zero, a bare sign, blanks, one
    // above the 32-bit maximum, or full-width 0.
    const std::vector<std::wstring> zeroTexts = {L"0", L"",   L"abc",        L"-0",
                                                 L"+", L"  ", L"4294967296", L"\xFF10"};
    std::vector<int> rows;
    for (const std::wstring& text : zeroTexts) rows.push_back(table.AppendRow(text));

    const EndOutcome outcome = EndProcessSet(ProcessesOfRows(table, rows), services);

    EXPECT_TRUE(services.calls.empty());
    EXPECT_FALSE(outcome.ownProcessSelected);
}

}  // namespace
}  // namespace varnodel
