#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnodel {

// The system's error codes as the start-up sources pass them on: 0 is success.
inline constexpr uint32_t kStartupSuccess = 0;
// ERROR_NOT_SUPPORTED: no reader of that kind.
inline constexpr uint32_t kStartupKindUnknown = 50;
// Recovery settings that restart the computer take the shutdown privilege to write
// (ERROR_PRIVILEGE_NOT_HELD).
inline constexpr uint32_t kStartupNeedsShutdownPrivilege = 1314;
// ERROR_INVALID_DATA: a kind's record that is damaged, another kind's or another place's; nothing
// was changed.
inline constexpr uint32_t kStartupRecordDamaged = 13;
// An error of the program's own (the customer bit of a Win32 code): the folder that would keep
// what was turned off could be written by someone other than the administrators, so nothing was
// changed.
inline constexpr uint32_t kStartupHoldUnsafe = 0x20000001;

// The kinds of places that start programs without the user asking each time.
enum class StartupKind {
    Service,            // a Win32 service, and what its recovery does when it fails
    ScheduledTask,      // a Task Scheduler 2.0 task with an exec action
    RunValue,           // Run, RunOnce and Policies\Explorer\Run, HKLM and HKCU, both views
    StartupShortcut,    // a shortcut in the user's or the common Startup folder
    ImageDebugger,      // Image File Execution Options: a Debugger value
    SilentProcessExit,  // SilentProcessExit: a MonitorProcess value
    WmiConsumer,        // a binding of a CommandLineEventConsumer in root\subscription
    Winlogon,           // Winlogon's Shell or Userinit: shown, never changed
};

// What an entry's state is, as the reader of its kind found it; the catalogue words it.
enum class StartupStateKey {
    ServiceAutoStart,
    ServiceDelayedAutoStart,
    ServiceDemandStart,
    ServiceDisabled,
    ServiceSystemStart,  // a driver's boot or system start
    ServiceStartUnknown,
    ServiceSettingsUnreadable,  // only its run state is known
    TaskEnabled,
    TaskDisabled,
    TaskEnabledUnknown,
    RunsAtLogon,  // the user's Run value or Startup shortcut, Winlogon's Userinit
    RunsAtEveryLogon,
    RunsAtLogonByPolicy,
    RunsAtEveryLogonByPolicy,
    RunsOnceAtNextLogon,
    RunsOnceAtNextLogonOfAnyone,
    RunsAsShellAtLogon,
    StartsInsteadOfImage,        // Image File Execution Options' Debugger for `subject`
    WatchesSilentExit,           // SilentProcessExit's monitor, GlobalFlag set for `subject`
    WatchesSilentExitFlagUnset,  // the same without the flag: it never starts
    BoundToFilter,               // a WMI consumer bound to the filter named `subject`
};

// A service's run state, as the service manager reported it.
enum class ServiceRunState { Unknown, Running, Stopped, Starting, Stopping, Paused };

// The kinds of a scheduled task's triggers.
enum class TaskTrigger {
    Event,
    Time,
    Daily,
    Weekly,
    Monthly,
    Idle,
    Registration,
    Boot,
    Logon,
    SessionChange,
    Other,
};

// The facts behind an entry's state: its key, and the few details its words name.
struct StartupState {
    StartupStateKey key = StartupStateKey::RunsAtLogon;
    // For a service.
    ServiceRunState runState = ServiceRunState::Unknown;
    bool recoveryUnreadable = false;
    bool restartsOnFailure = false;
    // For a task: each kind of trigger once, in the task's order; none when they can't be read.
    std::optional<std::vector<TaskTrigger>> triggers;
    int restartCount = 0;  // how often the task is restarted after it fails
    // The image an Image File Execution Options or SilentProcessExit entry is set for, or the
    // name of the filter a WMI consumer is bound to.
    std::wstring subject;
};

// Which of the registry's two views holds a value: both alike (one key for both, as HKCU's and a
// 32-bit system's), or one of them only, whose key is not the other's.
enum class StartupRegistryView { Shared, Only32, Only64 };

// One place that starts programs, as the reader of its kind found it.
struct StartupEntry {
    StartupKind kind = StartupKind::RunValue;
    // Names the entry to the reader of its kind, which alone reads it: enough to find it again
    // for a change, and to put it back. Opaque to everyone else.
    std::wstring address;
    // The service, task path, value, shortcut or consumer name; empty for a key's unnamed value.
    std::wstring name;
    // Where it lives: a key, a folder, a service or task folder, a WMI namespace (the filter a
    // consumer is bound to is the state's subject).
    std::wstring location;
    StartupRegistryView view = StartupRegistryView::Shared;  // for a registry value
    StartupState state;
    // The texts that name what it starts: command lines, executable paths, shortcut targets.
    // Environment strings are not expanded yet.
    std::vector<std::wstring> commands;
    // For a service: its name, so that a launcher's services find their own entries.
    std::wstring serviceName;
    // For a service that the shared host runs ("svchost.exe -k group"): the library it loads,
    // which is the service's own file. Environment strings are not expanded yet.
    std::wstring serviceLibrary;
    // Changes to it need an administrator (HKLM, services, tasks, the common folder, WMI).
    bool machineWide = false;
};

// All entries of one kind, or the system's error (a Win32 code or an HRESULT) when the kind
// can't be read at all.
struct StartupKindReading {
    StartupKind kind = StartupKind::RunValue;
    std::vector<StartupEntry> entries;
    uint32_t error = 0;
};

// What the reader of a kind needs recorded before it turns an entry off: text that puts it back
// exactly, or the system's error when the entry can't be read.
struct StartupCapture {
    std::wstring record;
    uint32_t error = 0;
};

enum class StartupRestoreResult {
    Restored,      // put back, or found as recorded already
    ChangedSince,  // something else took its place since it was turned off: left as it is
    Failed,
};

struct StartupRestore {
    StartupRestoreResult result = StartupRestoreResult::Failed;
    uint32_t error = 0;  // for Failed: the system's error
};

// Reads and changes the entries of one kind. Every call may block on the system for a while
// (the service manager, COM servers); none of them is made on the window's thread.
class StartupKindAccess {
  public:
    virtual ~StartupKindAccess() = default;
    virtual StartupKind Kind() const = 0;
    virtual StartupKindReading Read() = 0;
    // What puts `entry` back as it is now.
    virtual StartupCapture Capture(const StartupEntry& entry) = 0;
    // Turns the entry off the reversible way; ERROR_SUCCESS or the system's error.
    virtual uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) = 0;
    // Reads the entry back: true when the system keeps it turned off.
    virtual bool IsOff(const StartupEntry& entry, const std::wstring& record) = 0;
    // Whether changing the entry at `address` needs an administrator: judged from the address
    // alone, never from what a record says of itself. None when the address isn't one of this
    // kind's places.
    virtual std::optional<bool> MachineWideAt(const std::wstring& address) = 0;
    // Puts back what `record` holds of the entry at `address`. An entry already as recorded
    // counts as put back; one that differs from both the record and "off" is left alone.
    virtual StartupRestore Restore(const std::wstring& address, const std::wstring& record) = 0;
};

// Where records of changes to start-up entries are kept until they are put back. The records of
// machine-wide changes live apart from the user's own, where only administrators can write.
class StartupJournalStore {
  public:
    struct StoredRecord {
        std::wstring id;
        std::wstring text;
        bool machineStore = false;  // read from the machine-wide store
        // Read from the machine-wide store through a handle on which that store was found
        // writable by administrators (and the system) alone; never so for the user's store.
        bool trusted = false;
    };

    virtual ~StartupJournalStore() = default;
    // Writes the record under its id, replacing one of that id, and has it on disk before it
    // returns; ERROR_SUCCESS or the system's error.
    virtual uint32_t Write(bool machineStore, const std::wstring& id, const std::wstring& text) = 0;
    virtual uint32_t Remove(bool machineStore, const std::wstring& id) = 0;
    // Every record of both stores; a store that can't be read has none.
    virtual std::vector<StoredRecord> ReadAll() = 0;
};

// What the start-up sources need of the system.
class StartupServices {
  public:
    virtual ~StartupServices() = default;
    // The readers of every kind, in the order the lists show them.
    virtual std::vector<StartupKindAccess*> Kinds() = 0;
    virtual StartupJournalStore& Journal() = 0;
    // The text with %NAME% environment strings expanded; unknown names stay as they are.
    virtual std::wstring ExpandEnvironment(const std::wstring& text) = 0;
    // The Windows folder ("C:\Windows"); empty when unknown.
    virtual std::wstring WindowsFolder() = 0;
    // How the system names the file at `path` (FinalFilePath); empty when it can't be told.
    virtual std::wstring FinalPath(const std::wstring&) { return {}; }
    // The system time now, as a FILETIME count.
    virtual uint64_t Now() = 0;
};

// Where the real start-up services keep what they change; tests give places of their own.
struct StartupPlaces {
    // The journal's key, under HKEY_CURRENT_USER for the user's own changes and under
    // HKEY_LOCAL_MACHINE (its 64-bit view, so that both builds share it) for machine-wide ones.
    std::wstring journalKey = L"Software\\Varnodel\\StartupRecords";
    // Where turned-off shortcuts are kept: empty for "%LOCALAPPDATA%\Varnodel\StartupShortcuts"
    // (the user's) and "%ProgramData%\Varnodel\StartupShortcuts" (the common folder's, which
    // only administrators can write).
    std::wstring userShortcutHold;
    std::wstring commonShortcutHold;
};

}  // namespace varnodel
