/*
 * Checks two things: that process ids are written as signed decimal text and read back from it,
 * and that RefreshProcessList fills a ProcessTable from the processes a FakeProcessServices holds.
 * Each test sets up its processes with Add, refreshes, then inspects the table's cells and
 * creation times. It also checks which path and creation-time lookups the refresh made.
 */
#include "catalogue/process_catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/fake_process_services.h"

namespace varnodel {
namespace {

using testing::FakeProcessServices;

TEST(ProcessIdText, IsSignedDecimalWithNothingElse) {
    EXPECT_EQ(ProcessIdText(4), L"4");
    EXPECT_EQ(ProcessIdText(123456), L"123456");
    // The unsigned id is shown as a signed 32-bit value, so any id with the top bit set prints
    // negative.
    EXPECT_EQ(ProcessIdText(0xFFFFFFFFu), L"-1");
    EXPECT_EQ(ProcessIdText(0x80000000u), L"-2147483648");
}

// Reading skips leading whitespace, takes one optional sign, then digits until the first character
// that is not one. Full-width forms count as their plain equivalents.
TEST(ProcessIdFromText, ReadsTextsAsTheListWritesThemAndToleratesOddOnes) {
    const struct {
        const wchar_t* text;
        int32_t value;
    } cases[] = {
        {L"4", 4},
        {L"2147483647", 2147483647},
        {L"-1", -1},
        {L"-2147483648", INT32_MIN},
        {L"   812", 812},
        {L"\t\r\n\v\f9", 9},
        {L"+17", 17},
        {L"123abc", 123},
        {L"12 34", 12},
        {L"\xFF11\xFF12\xFF13", 123},  // full-width digits
        {L"\x3000\xFF0D\xFF15", -5},   // ideographic space, full-width minus
        {L"\xFF0B\xFF18", 8},          // full-width plus
        {L"4294967296", 0},            // 2^32 wraps round to 0
        {L"4294967297", 1},
        {L"2147483648", INT32_MIN},
        {L"99999999999", 1215752191},  // modulo 2^32
        {L"", 0},
        {L"abc", 0},
        {L"-", 0},
        {L"+ 5", 0},
        {L"\x2605"
         L"5",
         0},  // a star folds to '*', not a digit
        {L"\xFFE5"
         L"5",
         0},  // full-width yen folds to '$'
        {L"\x4E00"
         L"5",
         0},  // any other character stops the reading
    };
    // Streaming the text names the failing case in the test output.
    for (const auto& c : cases) EXPECT_EQ(ProcessIdFromText(c.text), c.value) << c.text;
}

TEST(ProcessIdFromText, GivesBackEveryIdItsTextWasMadeFrom) {
    // The ids span both sides of the sign bit, so writing and reading must round-trip even where
    // the text is negative.
    for (uint32_t id : {0u, 4u, 8u, 65532u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(static_cast<uint32_t>(ProcessIdFromText(ProcessIdText(id))), id);
    }
}

TEST(RefreshProcessList, BuildsOneCompleteRowPerProcessButIdZero) {
    FakeProcessServices system;
    system.Add(0, L"[System Process]");
    system.Add(4, L"System");
    system.Add(1000, L"a.exe", L"C:\\a.exe");
    system.Add(40, L"", L"C:\\nameless.exe");
    system.Add(8, L"gone.exe", L"C:\\gone.exe").running = false;  // ended after the list
    ProcessTable table;
    RefreshProcessList(table, system);

    // Five processes were added, but id 0 gets no row, which leaves four.
    ASSERT_EQ(table.RowCount(), 4);
    // Rows sort by id text, not by number: "1000" < "4" < "40" < "8". System has no path, and
    // gone.exe shows none because it had ended before its path was asked for.
    const wchar_t* expected[][3] = {{L"1000", L"a.exe", L"C:\\a.exe"},
                                    {L"4", L"System", L""},
                                    {L"40", L"", L"C:\\nameless.exe"},
                                    {L"8", L"gone.exe", L""}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_EQ(table.CellText(row, column), expected[row][column]) << row << "," << column;
        }
    }
    // Id 0 must be skipped before its path is looked up, not only left out of the rows.
    EXPECT_EQ(std::set<uint32_t>(system.pathLookups.begin(), system.pathLookups.end()).count(0),
              0u);
}

TEST(RefreshProcessList, ReplacesAllRowsAndListsEveryProcessOfALongList) {
    FakeProcessServices system;
    for (uint32_t id = 4; id <= 4 * 5000; id += 4) system.Add(id, L"p.exe");
    ProcessTable table;
    RefreshProcessList(table, system);
    // A second refresh must replace the rows rather than append, or the count would be 10000.
    RefreshProcessList(table, system);
    ASSERT_EQ(table.RowCount(), 5000);
    std::set<std::wstring> ids;
    for (int row = 0; row < table.RowCount(); ++row) ids.insert(table.CellText(row));
    EXPECT_EQ(ids.size(), 5000u);
    // Each text is strictly greater than the one before, so the rows are sorted and hold no
    // duplicates.
    for (int row = 1; row < table.RowCount(); ++row) {
        EXPECT_LT(table.CellText(row - 1), table.CellText(row));
    }
}

TEST(RefreshProcessList, TakesCreationTimesFromTheListAndAsksOnlyWhenTheListGivesNone) {
    for (const bool listGivesTimes : {true, false}) {
        SCOPED_TRACE(listGivesTimes ? "the list gives times" : "the list gives none");
        FakeProcessServices system;
        system.listGivesCreationTimes = listGivesTimes;
        system.Add(8, L"a.exe").creationTime = 500;
        system.Add(12, L"starting.exe").creationTime.reset();  // unreadable: still being set up
        ProcessTable table;
        RefreshProcessList(table, system);

        ASSERT_EQ(table.RowCount(), 2);
        // Row 1 is id 8, since "12" sorts before "8".
        EXPECT_EQ(table.CreationTime(1), std::optional<ProcessCreationTime>(500));
        EXPECT_EQ(table.CreationTime(0), std::nullopt);
        // A time the list gave, even an unreadable one, is not asked for again.
        const std::vector<uint32_t> asked =
            listGivesTimes ? std::vector<uint32_t>{} : std::vector<uint32_t>{8, 12};
        // With no times in the list, each process is asked for in turn, and id 12 is asked for
        // even though its time turns out unreadable.
        EXPECT_EQ(system.creationTimeLookups, asked);
    }
}

TEST(RefreshProcessList, AnEmptyProcessListEmptiesTheTable) {
    FakeProcessServices system;
    ProcessTable table;
    // A row with no process behind it must still be removed.
    table.AppendRow(L"77");
    RefreshProcessList(table, system);
    EXPECT_EQ(table.RowCount(), 0);
}

}  // namespace
}  // namespace varnodel
