#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/startup/startup_services.h"

namespace varnodel {

// The kind as the lists name it ("服务", "计划任务", ...).
std::wstring StartupKindText(StartupKind kind);
// The kind's name in records and on the command line ("service", "run", ...), and back.
std::wstring StartupKindName(StartupKind kind);
std::optional<StartupKind> StartupKindOfName(std::wstring_view name);

// What a command line starts, read as the system reads it: its environment strings expanded by
// `expand`; a quoted executable, or the shortest unquoted run before a blank that names one (as
// CreateProcess tries each blank in turn); ".exe" added to a name without an extension; the
// object manager's "\??\" and "\SystemRoot\" prefixes, and "system32\..." taken from the
// Windows folder. A host of the Windows folder that runs something else is looked through: what
// `cmd.exe /c [start ["title"]] ...`, `powershell.exe ... -File script.ps1`,
// `wscript.exe script.vbs` and `rundll32.exe library.dll,Entry` run is what the command starts.
struct StartedFile {
    enum class What { Program, Script, Library };
    std::wstring path;  // full path; empty when the text names none that can be told
    What what = What::Program;
    std::wstring host;  // the host's file name ("cmd.exe") when one runs it
};
StartedFile FileOfCommand(std::wstring_view command,
                          const std::function<std::wstring(const std::wstring&)>& expand,
                          std::wstring_view windowsFolder = {});

// The path FileOfCommand gives.
std::wstring ProgramOfCommand(std::wstring_view command,
                              const std::function<std::wstring(const std::wstring&)>& expand,
                              std::wstring_view windowsFolder = {});

// The programs whose start-up sources are wanted: their full paths, and the services that
// their launchers host.
struct StartupQuery {
    std::vector<std::wstring> programs;
    std::vector<std::wstring> serviceNames;
};

// One row of the list "启动来源": a place that starts one of the programs, or a kind that could
// not be read at all.
struct StartupSourceRow {
    StartupEntry entry;
    std::wstring program;  // the program it starts, or the script or library a host runs
    StartedFile::What what = StartedFile::What::Program;
    std::wstring host;       // the host that runs a script or library, "powershell.exe"
    std::wstring refusal;    // why it is never changed, in the user's words; empty when it may be
    uint32_t readError = 0;  // not zero: the kind `entry.kind` could not be read, with this error

    bool CanTurnOff() const { return readError == 0 && refusal.empty(); }
};

// Why a kind couldn't be read, in words a user can act on, with the system's code after it:
// "此系统不支持读取计划任务（0x80004001）".
std::wstring StartupReadErrorText(StartupKind kind, uint32_t error);

// The row's state column: the entry's state, the refusal, or why its kind couldn't be read; and,
// for a machine-wide source that may be turned off while the program runs without an
// administrator's rights, that it needs them.
std::wstring StartupRowStateText(const StartupSourceRow& row, bool elevated = true);

// The system's error as the lists show it: "0x80004001" for an HRESULT, the number otherwise.
std::wstring SystemErrorText(uint32_t error);

// Every place that starts one of the queried programs, read kind by kind; a kind that can't be
// read is one row saying so. Never changed: Winlogon's entries, every entry whose program lies
// under the Windows folder (services there are the system's own), and everything while the
// Windows folder is unknown.
std::vector<StartupSourceRow> FindStartupSources(const StartupQuery& query,
                                                 StartupServices& services);

// The entries named by kind and address, as the elevated copy is handed them, found afresh with
// the same refusals as above; names that no longer match an entry are left out.
std::vector<StartupSourceRow> FindStartupSourcesAt(
    const std::vector<std::pair<StartupKind, std::wstring>>& places, StartupServices& services);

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

std::wstring StartupChangeText(const StartupChange& change);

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
