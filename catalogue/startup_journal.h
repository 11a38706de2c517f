#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/startup_finding.h"

// Turning sources off and putting them back, each change recorded in the journal before it is
// made and its record removed once it is undone.
namespace varnodel {

// What became of a source the user chose to turn off.
enum class StartupChangeResult {
    TurnedOff,
    NeedsAdministrator,  // a machine-wide change, and the program runs without the rights
    Refused,             // one of the sources that are never changed
    NotRecorded,         // the record could not be written: nothing was changed
    NotKept,             // the system accepted the change but did not keep it: undone
    Failed,              // the system refused the change: undone
};

struct StartupChange {
    StartupSourceRow row;
    StartupChangeResult result = StartupChangeResult::Failed;
    uint32_t error = 0;
    // Set when an undo after NotKept or Failed did not succeed: the record stays to put it back.
    bool undoFailed = false;
    // The journal's record of the change, for as long as it stays there: a source turned off, or
    // one whose undo failed; empty otherwise.
    std::wstring recordId;
};

// A change's result as a script reads it and as the report says it; "{}" stands in the words
// where the system's error goes.
struct StartupChangeResultName {
    StartupChangeResult value;
    const char* key;  // stable: scripts read it; never change one once released
    const wchar_t* words;
};
std::span<const StartupChangeResultName> StartupChangeResultNames();

std::string StartupChangeKey(StartupChangeResult result);
// The words, with the refusal of a refused source and the system's error where there is one.
std::wstring StartupChangeText(const StartupChange& change);

// The lines an ending's summary gets for the sources that were not turned off.
std::wstring StartupChangesText(const std::vector<StartupChange>& changes);

// A change as the journal keeps it from before it is made until it is put back.
struct StartupRecord {
    std::wstring id;
    StartupKind kind = StartupKind::RunValue;
    std::wstring address;
    std::wstring name;
    std::wstring location;
    std::wstring program;
    std::wstring saved;  // what the reader of its kind needs to put it back
    bool machineWide = false;
    uint64_t recordedAt = 0;  // FILETIME count
    // Marked once the change was made and read back; a record without the mark may stand for a
    // change that never happened, as when the program stopped between the two.
    bool done = false;
    bool machineStore = false;  // read from the machine-wide store (not part of the text)
};

std::wstring StartupRecordText(const StartupRecord& record);
std::optional<StartupRecord> ParseStartupRecord(std::wstring_view text);

// The record for turning the row off, with what its kind captured of it now, named afresh.
StartupRecord StartupRecordFor(const StartupSourceRow& row, const std::wstring& saved,
                               StartupServices& services);
// Writes the record to its store (the machine-wide one for machine-wide changes) and has it on
// disk; ERROR_SUCCESS or the system's error.
uint32_t RecordStartupChange(const StartupRecord& record, StartupServices& services);

// Turns the rows off one by one, each recorded first and read back after; what the system did
// not keep is undone. Machine-wide sources are changed only when `elevated`.
std::vector<StartupChange> TurnOffStartupSources(const std::vector<StartupSourceRow>& rows,
                                                 StartupServices& services, bool elevated);

// One row of the dialog "恢复启动来源".
struct StartupRecordRow {
    StartupRecord record;
    // Why it can't be put back, in the user's words; empty when it can.
    std::wstring refusal;
};

// The records of both stores, as the copy that reads them may act on them. A record of a
// machine-wide change counts only when it was read from a machine-wide store that only
// administrators can write, so that a record an ordinary process could edit never makes an
// elevated copy change the system; and an elevated copy acts on nothing else, the user's own
// store's records included, which it shows refused.
std::vector<StartupRecordRow> ReadStartupRecords(StartupServices& services, bool elevated);

// "完成" or "可能未完成".
std::wstring StartupRecordStateText(const StartupRecord& record);

struct StartupRestoreOutcome {
    StartupRecordRow row;
    StartupRestoreResult result = StartupRestoreResult::Failed;
    uint32_t error = 0;
    bool needsAdministrator = false;
};

// The result of putting a record back, as a script reads it and as the dialog says it. A record
// refused, or one that needs an administrator, reads as a change refused or needing one does.
struct StartupRestoreResultName {
    StartupRestoreResult value;
    const char* key;  // stable: scripts read it; never change one once released
    const wchar_t* words;
};
std::span<const StartupRestoreResultName> StartupRestoreResultNames();

// Whether the source is back as it was: neither refused nor waiting for an administrator, and
// put back.
bool Restored(const StartupRestoreOutcome& outcome);

std::string StartupRestoreKey(const StartupRestoreOutcome& outcome);
std::wstring StartupRestoreText(const StartupRestoreOutcome& outcome);

// Names a record: the store it is in and its id there.
struct StartupRecordKey {
    bool machineStore = false;
    std::wstring id;
    bool operator==(const StartupRecordKey&) const = default;
};

// Puts the chosen records' sources back, each exactly as recorded, and removes the records of
// those put back. Records are read afresh, with the refusals above for a copy that is or isn't
// `elevated`, so that only what the journal holds now is acted on.
std::vector<StartupRestoreOutcome> RestoreStartupRecords(const std::vector<StartupRecordKey>& keys,
                                                         StartupServices& services, bool elevated);

}  // namespace varnodel
