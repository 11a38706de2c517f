/*
 * Turns off start-up sources with a journal record written first, and later lists and restores
 * those records. For each row, TurnOffStartupSources captures the entry's saved state and writes a
 * record marked not done. It then turns the entry off and checks that it stayed off, rewriting the
 * record as done; otherwise it restores the capture and drops the record. ReadStartupRecords
 * parses every stored record and refuses the ones that can't be read or trusted;
 * RestoreStartupRecords reads them afresh and restores only the keys asked for. Result tables give
 * scripts stable keys and users words, with "{}" filled by the system's error.
 */
#include "catalogue/startup_journal.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <utility>

#include "catalogue/result_names.h"
#include "platform/startup/saved_fields.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kRefusedUntrustedRecord = L"记录可被普通用户修改，不予恢复";
constexpr const wchar_t* kRefusedUnreadableRecord = L"记录无法读取，不予恢复";
constexpr const wchar_t* kRefusedUsersRecord = L"请在未以管理员身份运行的 Varnodel 中恢复";
constexpr const wchar_t* kHoldUnsafe = L"保存位置不安全，未更改";

// The first access of the kind; none makes the caller report kStartupKindUnknown.
StartupKindAccess* KindAccess(StartupServices& services, StartupKind kind) {
    for (StartupKindAccess* access : services.Kinds()) {
        if (access && access->Kind() == kind) return access;
    }
    return nullptr;
}

constexpr StartupChangeResultName kStartupChangeResultNames[] = {
    {StartupChangeResult::TurnedOff, "turned_off", L"已禁用"},
    {StartupChangeResult::NeedsAdministrator, "needs_administrator", kNeedsAdministratorText},
    {StartupChangeResult::Refused, "refused", L"不可更改"},
    {StartupChangeResult::NotRecorded, "not_recorded", L"无法记录此更改（{}），未更改"},
    {StartupChangeResult::NotKept, "not_kept", L"系统未接受此更改"},
    {StartupChangeResult::Failed, "failed", L"无法禁用（{}）"},
};

constexpr StartupRestoreResultName kStartupRestoreResultNames[] = {
    {StartupRestoreResult::Restored, "restored", L"已恢复"},
    {StartupRestoreResult::ChangedSince, "changed_since", L"此来源在禁用后已被重新设置，未覆盖"},
    {StartupRestoreResult::Failed, "failed", L"无法恢复（{}）"},
};

// The words with the system's error in place of "{}".
std::wstring WithError(std::wstring words, uint32_t error) {
    // Only the first "{}" is filled; words without one are returned as they are, and the error is
    // not shown.
    constexpr std::wstring_view kErrorPlace = L"{}";
    if (const size_t at = words.find(kErrorPlace); at != std::wstring::npos) {
        words.replace(at, kErrorPlace.size(), SystemErrorText(error));
    }
    return words;
}

}  // namespace

std::span<const StartupChangeResultName> StartupChangeResultNames() {
    return kStartupChangeResultNames;
}

std::string StartupChangeKey(StartupChangeResult result) {
    const StartupChangeResultName* name = ResultNameOf(StartupChangeResultNames(), result);
    // A result missing from the table reads as "unknown".
    return name ? name->key : "unknown";
}

std::wstring StartupChangeText(const StartupChange& change) {
    // A row refused for its own reason shows that reason; a row refused for a read error has none
    // and takes the table's words.
    if (change.result == StartupChangeResult::Refused && !change.row.refusal.empty()) {
        return change.row.refusal;
    }
    // This error has its own words, in place of the system's text for it.
    if (change.result == StartupChangeResult::Failed && change.error == kStartupHoldUnsafe) {
        return kHoldUnsafe;
    }
    const StartupChangeResultName* name = ResultNameOf(StartupChangeResultNames(), change.result);
    std::wstring text = name ? WithError(name->words, change.error) : L"";
    // A change that stays made: its record puts it back.
    if (change.undoFailed && (change.result == StartupChangeResult::NotKept ||
                              change.result == StartupChangeResult::Failed ||
                              change.result == StartupChangeResult::NotRecorded)) {
        // Only the results that weren't meant to leave a change get this note; TurnedOff never
        // does.
        text += L"，且未能撤销，可在“恢复启动来源”中恢复";
    }
    return text;
}

std::wstring StartupChangesText(const std::vector<StartupChange>& changes) {
    std::wstring text;
    for (const StartupChange& change : changes) {
        // Turned-off sources say nothing. Every other line starts with CR LF, the first included,
        // so the text can be appended to a message as it is.
        if (change.result == StartupChangeResult::TurnedOff) continue;
        text += L"\r\n启动来源 " + StartupKindText(change.row.entry.kind) + L" " +
                StartupNameText(change.row.entry) + L"：" + StartupChangeText(change);
    }
    return text;
}

std::wstring StartupRecordText(const StartupRecord& record) {
    // The id isn't among the fields: it is the journal's own key, passed beside the text on
    // writing and taken from the stored entry on reading. Flags are written as "1" or "0", which
    // flag() reads back.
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
    // The kind, known by its name, the address, the saved state and the machine flag are all
    // required; without any one of them the record is unreadable.
    if (!kind || !address || !saved || !machineWide) return std::nullopt;

    StartupRecord record;
    record.kind = *kind;
    record.address = std::move(*address);
    record.saved = std::move(*saved);
    record.machineWide = *machineWide;
    // Descriptive fields may be missing and default to empty.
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
    // The id joins the time, a per-process nonce and a counter. The counter tells apart records
    // made in the same tick by this process, and the nonce tells apart those of another process.
    // Example: time 1700, nonce 42, first record gives "1700-42-1".
    static std::atomic<uint32_t> counter{0};
    // Another copy of the program, an elevated one say, may record at the same moment.
    static const uint32_t nonce = std::random_device{}();
    StartupRecord record;
    record.recordedAt = services.Now();
    record.id = std::to_wstring(record.recordedAt) + L"-" + std::to_wstring(nonce) + L"-" +
                std::to_wstring(++counter);
    record.kind = row.entry.kind;
    record.address = row.entry.address;
    // Kept as shown: the record is listed again long after the entry is gone.
    record.name = StartupNameText(row.entry);
    record.location = StartupLocationText(row.entry);
    record.program = row.program;
    record.saved = saved;
    record.machineWide = row.entry.machineWide;
    return record;
}

uint32_t RecordStartupChange(const StartupRecord& record, StartupServices& services) {
    // Returns the store's status; only kStartupSuccess means the record was kept.
    return services.Journal().Write(record.machineWide, record.id, StartupRecordText(record));
}

std::vector<StartupChange> TurnOffStartupSources(const std::vector<StartupSourceRow>& rows,
                                                 StartupServices& services, bool elevated) {
    std::vector<StartupChange> changes;
    for (const StartupSourceRow& row : rows) {
        // Starts as Failed with no error; each branch below sets what it found.
        StartupChange change{row, StartupChangeResult::Failed, 0, false, {}};
        StartupKindAccess* access = KindAccess(services, row.entry.kind);
        // Checked in order: refusal, rights, access, capture, record, change. CanTurnOff comes
        // first, so rows with read errors never reach an access.
        if (!row.CanTurnOff()) {
            change.result = StartupChangeResult::Refused;
        } else if (row.entry.machineWide && !elevated) {
            change.result = StartupChangeResult::NeedsAdministrator;
        } else if (!access) {
            change.error = kStartupKindUnknown;
        } else if (StartupCapture capture = access->Capture(row.entry); capture.error != 0) {
            // The capture is what a restore needs; without it nothing is changed.
            change.error = capture.error;
        } else {
            StartupRecord record = StartupRecordFor(row, capture.record, services);
            // The record is written, marked not done, before anything changes, so a change cut off
            // midway still leaves a record that can put it back. A record that can't be written
            // stops the change.
            if (const uint32_t written = RecordStartupChange(record, services);
                written != kStartupSuccess) {
                change.result = StartupChangeResult::NotRecorded;
                change.error = written;
            } else {
                const uint32_t turnedOff = access->TurnOff(row.entry, capture.record);
                // Success is what IsOff finds, not what TurnOff returned. A reported success that
                // didn't stay off is NotKept, and a reported failure that left the entry off still
                // counts as turned off.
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
                    // Put back from the capture. When that works, the record is removed so the
                    // journal lists no change that isn't there; otherwise the record stays and its
                    // id is reported.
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
        // A record that can't be parsed is still listed, refused, with the id and store of its
        // stored entry.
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
        // The kind answers for the record's address, and no answer refuses the record as
        // unreadable. The answer can only raise machineWide to true; it never clears the record's
        // own claim.
        const std::optional<bool> machineWide =
            access ? access->MachineWideAt(row.record.address) : std::nullopt;
        if (row.refusal.empty() && !machineWide) row.refusal = kRefusedUnreadableRecord;
        if (machineWide && *machineWide) row.record.machineWide = true;
        // A machine-wide change, and anything an elevated copy would do, needs a record that
        // only administrators could have written. The user's own store is the user's to write:
        // its records are put back by a copy that runs with the user's rights alone.
        const bool trusted = entry.machineStore && entry.trusted;
        // Example: a user-store record of a user's change passes when not elevated; read by an
        // elevated copy, it is refused with the words asking to restore it without elevation. A
        // record in the machine store that isn't trusted, or a record of a machine-wide change
        // outside that store, is refused as untrusted.
        if (row.refusal.empty() && (row.record.machineWide || elevated) && !trusted) {
            row.refusal = entry.machineStore || row.record.machineWide ? kRefusedUntrustedRecord
                                                                       : kRefusedUsersRecord;
        }
        rows.push_back(std::move(row));
    }
    // Oldest first; records with equal times keep the journal's order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        return a.record.recordedAt < b.record.recordedAt;
    });
    return rows;
}

std::wstring StartupRecordStateText(const StartupRecord& record) {
    return record.done ? L"完成" : L"可能未完成";
}

std::span<const StartupRestoreResultName> StartupRestoreResultNames() {
    return kStartupRestoreResultNames;
}

bool Restored(const StartupRestoreOutcome& outcome) {
    // Counts only a restore that was allowed and reported Restored.
    return outcome.row.refusal.empty() && !outcome.needsAdministrator &&
           outcome.result == StartupRestoreResult::Restored;
}

std::string StartupRestoreKey(const StartupRestoreOutcome& outcome) {
    // Refusals and missing rights reuse the change table's keys, so scripts see the same keys for
    // both actions.
    if (!outcome.row.refusal.empty()) return StartupChangeKey(StartupChangeResult::Refused);
    if (outcome.needsAdministrator)
        return StartupChangeKey(StartupChangeResult::NeedsAdministrator);
    const StartupRestoreResultName* name =
        ResultNameOf(StartupRestoreResultNames(), outcome.result);
    return name ? name->key : "unknown";
}

std::wstring StartupRestoreText(const StartupRestoreOutcome& outcome) {
    if (!outcome.row.refusal.empty()) return outcome.row.refusal;
    if (outcome.needsAdministrator) return kNeedsAdministratorText;
    // A restore that needs the shutdown privilege gets its own words instead of the table's.
    if (outcome.result == StartupRestoreResult::Failed &&
        outcome.error == kStartupNeedsShutdownPrivilege) {
        return L"恢复设置含“重新启动计算机”，需要关机权限，未恢复";
    }
    const StartupRestoreResultName* name =
        ResultNameOf(StartupRestoreResultNames(), outcome.result);
    return name ? WithError(name->words, outcome.error) : L"";
}

std::vector<StartupRestoreOutcome> RestoreStartupRecords(const std::vector<StartupRecordKey>& keys,
                                                         StartupServices& services, bool elevated) {
    std::vector<StartupRestoreOutcome> outcomes;
    // Records are read and checked afresh, so refusals reflect the journal as it is now; keys not
    // found give no outcome.
    for (StartupRecordRow& row : ReadStartupRecords(services, elevated)) {
        const StartupRecordKey key{row.record.machineStore, row.record.id};
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
        StartupRestoreOutcome outcome;
        outcome.row = std::move(row);
        const StartupRecord& record = outcome.row.record;
        StartupKindAccess* access = KindAccess(services, record.kind);
        // Restored() and StartupRestoreKey read the refusal first, so the result left here as
        // constructed is never taken for success.
        if (!outcome.row.refusal.empty()) {
            // Refused: stays as it is.
        } else if (record.machineWide && !elevated) {
            outcome.needsAdministrator = true;
        } else if (!access) {
            // Without an access, the error is kStartupKindUnknown and the result is left as
            // constructed.
            outcome.error = kStartupKindUnknown;
        } else {
            // Restores the saved state at the record's address; only a Restored result removes the
            // record, from the store it was read from.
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
