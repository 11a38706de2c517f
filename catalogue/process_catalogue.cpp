#include "catalogue/process_catalogue.h"

#include <algorithm>

namespace varnodel {

std::wstring ProcessIdText(uint32_t processId) {
    return std::to_wstring(static_cast<int32_t>(processId));
}

namespace {

// Full-width and other East Asian forms that read as ASCII in an ID text.
wchar_t FoldToAscii(wchar_t c) {
    if (c == 0x3000) return L' ';  // ideographic space
    if (c >= 0xFF01 && c <= 0xFF5E) return static_cast<wchar_t>(c - 0xFEE0);
    if (c == 0x2605 || c == 0x2606) return L'*';  // black and white star
    if (c == 0xFFE5) return L'$';                 // full-width yen sign
    if (c == 0xFFE3) return L'~';                 // full-width macron
    return c;
}

bool IsBlank(wchar_t c) {
    return c == L' ' || (c >= 0x09 && c <= 0x0D);
}

}  // namespace

int32_t ProcessIdFromText(std::wstring_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(FoldToAscii(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (FoldToAscii(text[i]) == L'+' || FoldToAscii(text[i]) == L'-')) {
        negative = FoldToAscii(text[i]) == L'-';
        ++i;
    }
    uint32_t value = 0;  // unsigned, so that overflow wraps instead of being undefined
    for (; i < text.size(); ++i) {
        const wchar_t c = FoldToAscii(text[i]);
        if (c < L'0' || c > L'9') break;
        value = value * 10u + static_cast<uint32_t>(c - L'0');
    }
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

void RefreshProcessList(ProcessTable& table, ProcessServices& services, ProcessPathCache* cache) {
    table.Clear();
    const std::vector<ProcessRecord> records = services.GetProcessList();
    for (const ProcessRecord& record : records) {
        // ID 0 is the idle process; asking for it would name the calling process instead.
        if (record.processId == 0) continue;
        const int row = table.AppendRow(ProcessIdText(record.processId));
        table.SetCellText(row, ProcessTable::kNameColumn, record.exeFile);
        // Read once for the row and the cache's key: without the list's own, it is an open.
        const std::optional<ProcessCreationTime> creationTime =
            ListedCreationTime(record, services);
        table.SetCellText(row, ProcessTable::kPathColumn,
                          cache ? cache->PathOf(record.processId, creationTime, services)
                                : services.GetProcessPath(record.processId));
        table.SetCreationTime(row, creationTime);
    }
    if (cache) cache->KeepOnly(records);
}

}  // namespace varnodel
