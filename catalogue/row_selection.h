#pragma once

#include <string>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_table.h"

namespace varnodel {

// Every row that runs the same program as one of the given rows, those included, ascending: the
// full paths are equal, compared as Windows compares file names. Where either row has no path,
// which happens for processes that may not be read, the file names are compared instead.
std::vector<int> RowsAlike(const ProcessTable& table, const std::vector<int>& rows);

// The rows as text, in row order: ID, name and path separated by tabs, one line a row, the lines
// separated by CR LF. Rows that don't exist, and repeats, are left out.
std::wstring RowsAsText(const ProcessTable& table, const std::vector<int>& rows);

// The processes of the selected rows, in row order, each row once: each by its ID text, with the
// creation time remembered with the row, its name and its path.
std::vector<ProcessIdentity> ProcessesOfRows(const ProcessTable& table,
                                             const std::vector<int>& selectedRows);

}  // namespace varnodel
