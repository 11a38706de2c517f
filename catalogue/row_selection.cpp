/*
 * Turns selected rows of the process table into what other actions need: every row that runs the
 * same program, the rows as tab-separated text, and the processes to end. Each function copies and
 * orders the given row numbers itself, so callers may pass them unsorted and with repeats; only
 * RowsAlike and RowsAsText pass over row numbers outside the table.
 */
#include "catalogue/row_selection.h"

#include <algorithm>
#include <unordered_set>

#include "catalogue/process_catalogue.h"
#include "platform/file_names.h"

namespace varnodel {

std::vector<int> RowsAlike(const ProcessTable& table, const std::vector<int>& rows) {
    // Every row's name is matched against rows without a path, and a row without a path against
    // every name: it may be any copy of its program.
    std::unordered_set<std::wstring> paths, namesOfRowsWithoutPath, allNames;
    // Rows outside the table add no keys; when none is left, allNames stays empty and nothing is
    // returned, rather than every row.
    for (int row : rows) {
        if (row < 0 || row >= table.RowCount()) continue;
        const std::wstring name = FileNameKey(table.CellText(row, ProcessTable::kNameColumn));
        const std::wstring& path = table.CellText(row, ProcessTable::kPathColumn);
        allNames.insert(name);
        if (path.empty()) {
            namesOfRowsWithoutPath.insert(name);
        } else {
            paths.insert(FileNameKey(path));
        }
    }
    std::vector<int> alike;
    if (allNames.empty()) return alike;
    // Example: given a.exe at C:\x\a.exe and a b.exe with no path, a row at D:\b.exe matches by
    // name, a pathless a.exe matches too, but a.exe at D:\y\a.exe doesn't.
    for (int row = 0; row < table.RowCount(); ++row) {
        const std::wstring& path = table.CellText(row, ProcessTable::kPathColumn);
        const std::wstring name = FileNameKey(table.CellText(row, ProcessTable::kNameColumn));
        const bool same = path.empty() ? allNames.contains(name)
                                       : paths.contains(FileNameKey(path)) ||
                                             namesOfRowsWithoutPath.contains(name);
        if (same) alike.push_back(row);
    }
    return alike;
}

std::wstring RowsAsText(const ProcessTable& table, const std::vector<int>& rows) {
    // Sorted and deduplicated so that each row is written once, in table order.
    std::vector<int> ordered = rows;
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
    std::wstring text;
    for (int row : ordered) {
        if (row < 0 || row >= table.RowCount()) continue;
        if (!text.empty()) text += L"\r\n";
        text += table.CellText(row, ProcessTable::kIdColumn);
        text += L'\t';
        text += table.CellText(row, ProcessTable::kNameColumn);
        text += L'\t';
        text += table.CellText(row, ProcessTable::kPathColumn);
    }
    return text;
}

std::vector<ProcessIdentity> ProcessesOfRows(const ProcessTable& table,
                                             const std::vector<int>& selectedRows) {
    // Ended in the order of the rows, however the selection was handed over.
    std::vector<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    std::vector<ProcessIdentity> processes;
    for (int row : rows) {
        // A row whose ID text reads as zero is left out.
        const auto processId = static_cast<uint32_t>(ProcessIdFromText(table.CellText(row)));
        if (processId == 0) continue;
        processes.push_back(ProcessIdentity{processId, table.CreationTime(row),
                                            table.CellText(row, ProcessTable::kNameColumn),
                                            table.CellText(row, ProcessTable::kPathColumn)});
    }
    return processes;
}

}  // namespace varnodel
