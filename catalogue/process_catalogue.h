#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/process_ending.h"
#include "catalogue/process_path_cache.h"
#include "catalogue/process_table.h"
#include "platform/process_services.h"

namespace varnodel {

// The ID as signed 32-bit decimal text: 4 is "4", an ID of all ones bits is "-1".
std::wstring ProcessIdText(uint32_t processId);

// Reads an ID text back. Full-width forms fold to ASCII first; then leading blanks are skipped,
// one sign and the digits after it are read with wrap-around modulo 2^32; no digit gives 0.
int32_t ProcessIdFromText(std::wstring_view text);

// Rebuilds the table from a fresh process list: one row per process but ID 0, in the system's
// order, each row placed by the table's sort order. With a cache, paths come from it and it then
// keeps only the processes of this list; without one, every path is read anew.
void RefreshProcessList(ProcessTable& table, ProcessServices& services,
                        ProcessPathCache* cache = nullptr);

}  // namespace varnodel
