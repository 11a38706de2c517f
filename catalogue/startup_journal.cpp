#include "catalogue/startup_journal.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

#include "platform/startup/saved_fields.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kRefusedUntrustedRecord = L"记录可被普通用户修改，不予恢复";
constexpr const wchar_t* kRefusedUnreadableRecord = L"记录无法读取，不予恢复";
constexpr const wchar_t* kRefusedUsersRecord = L"请在未以管理员身份运行的 Varnodel 中恢复";
constexpr const wchar_t* kHoldUnsafe = L"保存位置不安全，未更改";

StartupKindAccess* KindAccess(StartupServices& services, StartupKind kind) {
    for (StartupKindAccess* access : services.Kinds()) {
        if (access && access->Kind() == kind) return access;
    }
    return nullptr;
}

}  // namespace

std::wstring StartupChangeText(const StartupChange& change) {
    std::wstring text;
    switch (change.result) {
        case StartupChangeResult::TurnedOff:
            return L"已禁用";
        case StartupChangeResult::NeedsAdministrator:
            return L"需要管理员权限";
        case StartupChangeResult::Refused:
            return change.row.refusal.empty() ? L"不可更改" : change.row.refusal;
        case StartupChangeResult::NotRecorded:
            text = L"无法记录此更改（" + SystemErrorText(change.error) + L"），未更改";
            break;
        case StartupChangeResult::NotKept:
            text = L"系统未接受此更改";
            break;
        case StartupChangeResult::Failed:
            if (change.error == kStartupHoldUnsafe) return kHoldUnsafe;
            text = L"无法禁用（" + SystemErrorText(change.error) + L"）";
            break;
    }
    if (change.undoFailed) text += L"，且未能撤销，可在“恢复启动来源”中恢复";
    return text;
}

std::wstring StartupRecordText(const StartupRecord& record) {
    return SavedFields()
        .Add(L"kind", StartupKindName(record.kind))
        .Add(L"address", record.address)
        .Add(L"name", record.name)
        .Add(L"location", record.location)
        .Add(L"program", record.program)
        .Add(L"machine", record.machineWide ? L"1" : L"0")
        .AddNumber(L"recorded", record.recordedAt)
        .Add(L"done", record.done ? L"1" : L"0")
        .Add(L"saved", record.saved)
        .Encode();
}

std::optional<StartupRecord> ParseStartupRecord(std::wstring_view text) {
    const std::optional<SavedFields> fields = SavedFields::Decode(text);
    if (!fields) return std::nullopt;
    // "1" or "0"; none when missing or anything else.
    const auto flag = [&fields](const wchar_t* name) -> std::optional<bool> {
        const std::optional<std::wstring> value = fields->Text(name);
        if (value == L"1") return true;
        if (value == L"0") return false;
        return std::nullopt;
    };
    const std::optional<std::wstring> kindName = fields->Text(L"kind");
    const std::optional<StartupKind> kind = kindName ? StartupKindOfName(*kindName) : std::nullopt;
    std::optional<std::wstring> address = fields->Text(L"address");
    std::optional<std::wstring> saved = fields->Text(L"saved");
    const std::optional<bool> machineWide = flag(L"machine");
    if (!kind || !address || !saved || !machineWide) return std::nullopt;

    StartupRecord record;
    record.kind = *kind;
    record.address = std::move(*address);
    record.saved = std::move(*saved);
    record.machineWide = *machineWide;
    record.name = fields->Text(L"name").value_or(L"");
    record.location = fields->Text(L"location").value_or(L"");
    record.program = fields->Text(L"program").value_or(L"");
    // Optional, but when there, as written. Names it doesn't know, a later version's, are passed
    // over.
    if (fields->Text(L"recorded")) {
        const std::optional<uint64_t> recordedAt = fields->Number64(L"recorded");
        if (!recordedAt) return std::nullopt;
        record.recordedAt = *recordedAt;
    }
    if (fields->Text(L"done")) {
        const std::optional<bool> done = flag(L"done");
        if (!done) return std::nullopt;
        record.done = *done;
    }
    return record;
}

StartupRecord StartupRecordFor(const StartupSourceRow& row, const std::wstring& saved,
                               StartupServices& services) {
    static std::atomic<uint32_t> counter{0};
    // Another copy of the program, an elevated one say, may record at the same moment.
    static const uint32_t nonce = std::random_device{}();
    StartupRecord record;
    record.recordedAt = services.Now();
    record.id = std::to_wstring(record.recordedAt) + L"-" + std::to_wstring(nonce) + L"-" +
                std::to_wstring(++counter);
    record.kind = row.entry.kind;
    record.address = row.entry.address;
    record.name = row.entry.name;
    record.location = row.entry.location;
    record.program = row.program;
    record.saved = saved;
    record.machineWide = row.entry.machineWide;
    return record;
}

uint32_t RecordStartupChange(const StartupRecord& record, StartupServices& services) {
    return services.Journal().Write(record.machineWide, record.id, StartupRecordText(record));
}

std::vector<StartupChange> TurnOffStartupSources(const std::vector<StartupSourceRow>& rows,
                                                 StartupServices& services, bool elevated) {
    std::vector<StartupChange> changes;
    for (const StartupSourceRow& row : rows) {
        StartupChange change{row, StartupChangeResult::Failed, 0, false, {}};
        StartupKindAccess* access = KindAccess(services, row.entry.kind);
        if (!row.CanTurnOff()) {
            change.result = StartupChangeResult::Refused;
        } else if (row.entry.machineWide && !elevated) {
            change.result = StartupChangeResult::NeedsAdministrator;
        } else if (!access) {
            change.error = kStartupKindUnknown;
        } else if (StartupCapture capture = access->Capture(row.entry); capture.error != 0) {
            change.error = capture.error;
        } else {
            StartupRecord record = StartupRecordFor(row, capture.record, services);
            if (const uint32_t written = RecordStartupChange(record, services);
                written != kStartupSuccess) {
                change.result = StartupChangeResult::NotRecorded;
                change.error = written;
            } else {
                const uint32_t turnedOff = access->TurnOff(row.entry, capture.record);
                if (access->IsOff(row.entry, capture.record)) {
                    record.done = true;
                    // The change is made; a mark that can't be written leaves the record
                    // saying "可能未完成", which puts it back just the same.
                    RecordStartupChange(record, services);
                    change.result = StartupChangeResult::TurnedOff;
                    change.recordId = record.id;
                } else {
                    change.result = turnedOff == kStartupSuccess ? StartupChangeResult::NotKept
                                                                 : StartupChangeResult::Failed;
                    change.error = turnedOff;
                    const StartupRestore undo = access->Restore(row.entry.address, capture.record);
                    if (undo.result == StartupRestoreResult::Restored) {
                        services.Journal().Remove(record.machineWide, record.id);
                    } else {
                        change.undoFailed = true;
                        change.recordId = record.id;
                    }
                }
            }
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

std::vector<StartupRecordRow> ReadStartupRecords(StartupServices& services, bool elevated) {
    std::vector<StartupRecordRow> rows;
    for (StartupJournalStore::StoredRecord& entry : services.Journal().ReadAll()) {
        StartupRecordRow row;
        std::optional<StartupRecord> record = ParseStartupRecord(entry.text);
        if (record) {
            row.record = std::move(*record);
        } else {
            row.refusal = kRefusedUnreadableRecord;
        }
        row.record.id = entry.id;
        row.record.machineStore = entry.machineStore;
        // Whether the change was machine-wide is the kind's to say from the place itself: a
        // record that claims otherwise of a machine's place must not pass as the user's.
        StartupKindAccess* access = record ? KindAccess(services, row.record.kind) : nullptr;
        const std::optional<bool> machineWide =
            access ? access->MachineWideAt(row.record.address) : std::nullopt;
        if (row.refusal.empty() && !machineWide) row.refusal = kRefusedUnreadableRecord;
        if (machineWide && *machineWide) row.record.machineWide = true;
        // A machine-wide change, and anything an elevated copy would do, needs a record that
        // only administrators could have written. The user's own store is the user's to write:
        // its records are put back by a copy that runs with the user's rights alone.
        const bool trusted = entry.machineStore && entry.trusted;
        if (row.refusal.empty() && (row.record.machineWide || elevated) && !trusted) {
            row.refusal = entry.machineStore || row.record.machineWide ? kRefusedUntrustedRecord
                                                                       : kRefusedUsersRecord;
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.record.recordedAt < b.record.recordedAt;
    });
    return rows;
}

std::wstring StartupRecordStateText(const StartupRecord& record) {
    return record.done ? L"完成" : L"可能未完成";
}

std::wstring StartupRestoreText(const StartupRestoreOutcome& outcome) {
    if (!outcome.row.refusal.empty()) return outcome.row.refusal;
    if (outcome.needsAdministrator) return L"需要管理员权限";
    switch (outcome.result) {
        case StartupRestoreResult::Restored:
            return L"已恢复";
        case StartupRestoreResult::ChangedSince:
            return L"此来源在禁用后已被重新设置，未覆盖";
        case StartupRestoreResult::Failed:
            if (outcome.error == kStartupNeedsShutdownPrivilege) {
                return L"恢复设置含“重新启动计算机”，需要关机权限，未恢复";
            }
            return L"无法恢复（" + SystemErrorText(outcome.error) + L"）";
    }
    return {};
}

std::vector<StartupRestoreOutcome> RestoreStartupRecords(const std::vector<StartupRecordKey>& keys,
                                                         StartupServices& services, bool elevated) {
    std::vector<StartupRestoreOutcome> outcomes;
    for (StartupRecordRow& row : ReadStartupRecords(services, elevated)) {
        const StartupRecordKey key{row.record.machineStore, row.record.id};
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        StartupRestoreOutcome outcome;
        outcome.row = std::move(row);
        const StartupRecord& record = outcome.row.record;
        StartupKindAccess* access = KindAccess(services, record.kind);
        if (!outcome.row.refusal.empty()) {
            // Refused: stays as it is.
        } else if (record.machineWide && !elevated) {
            outcome.needsAdministrator = true;
        } else if (!access) {
            outcome.error = kStartupKindUnknown;
        } else {
            const StartupRestore restore = access->Restore(record.address, record.saved);
            outcome.result = restore.result;
            outcome.error = restore.error;
            if (restore.result == StartupRestoreResult::Restored) {
                services.Journal().Remove(record.machineStore, record.id);
            }
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace varnodel
