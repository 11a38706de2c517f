#include "catalogue/process_catalogue.h"

#include <algorithm>
#include <chrono>
#include <memory>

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

void RefreshProcessList(ProcessTable& table, ProcessServices& services) {
    table.Clear();
    for (const ProcessRecord& record : services.GetProcessList()) {
        // ID 0 is the idle process; asking for it would name the calling process instead.
        if (record.processId == 0) continue;
        const int row = table.AppendRow(ProcessIdText(record.processId));
        if (row < 0) continue;
        table.SetCellText(row, ProcessTable::kNameColumn, record.exeFile);
        table.SetCellText(row, ProcessTable::kPathColumn,
                          services.GetProcessPath(record.processId));
        table.SetCreationTime(row, services.GetCreationTime(record.processId));
    }
}

namespace {

struct Target {
    std::unique_ptr<OpenedProcess> process;
    bool suspended = false;
    bool terminated = false;
};

// Opens the process of one row, or gives null when the row must be left alone.
std::unique_ptr<OpenedProcess> OpenRowProcess(const ProcessTable& table, int row,
                                              uint32_t processId, ProcessServices& services) {
    auto process = services.OpenForEnding(processId);
    if (!process) return nullptr;  // may not be opened, or already gone
    const auto remembered = table.CreationTime(row);
    const auto current = process->CreationTime();
    // The ID has been given to another process since the list was read.
    if (remembered && current && *remembered != *current) return nullptr;
    if (process->IsCritical()) return nullptr;
    return process;
}

constexpr auto kExitWait = std::chrono::milliseconds(1000);

}  // namespace

EndOutcome EndSelectedProcesses(const ProcessTable& table, const std::vector<int>& selectedRows,
                                ProcessServices& services) {
    EndOutcome outcome;
    const uint32_t ownId = services.CurrentProcessId();

    // Ended in the order of the rows, however the selection was handed over.
    std::vector<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    std::vector<Target> targets;
    std::vector<uint32_t> seen;
    for (int row : rows) {
        const auto processId = static_cast<uint32_t>(ProcessIdFromText(table.CellText(row)));
        if (processId == 0) continue;
        if (processId == ownId) {
            outcome.ownProcessSelected = true;
            continue;
        }
        // Two rows can name one process: "12" and " 12", say.
        if (std::find(seen.begin(), seen.end(), processId) != seen.end()) continue;
        seen.push_back(processId);
        if (auto process = OpenRowProcess(table, row, processId, services)) {
            targets.push_back(Target{std::move(process)});
        }
    }
    if (targets.empty()) return outcome;

    // A group also ends whatever a member starts between now and the end.
    auto group = services.CreateGroup();
    if (group) {
        for (Target& target : targets) group->Add(*target.process);
    }
    for (Target& target : targets) target.suspended = target.process->Suspend();
    for (Target& target : targets) target.terminated = target.process->Terminate();
    if (group) group->TerminateAll();

    // Never leave a process frozen that is still alive.
    for (Target& target : targets) {
        if (!target.terminated && target.suspended && !target.process->WaitForExit(0)) {
            target.process->Resume();
        }
    }

    // Let the ended processes go before the list is read again, so that none is listed while
    // it is still on its way out.
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    for (Target& target : targets) {
        if (!target.terminated) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        target.process->WaitForExit(static_cast<uint32_t>(std::max<long long>(left.count(), 0)));
    }
    return outcome;
}

}  // namespace varnodel
