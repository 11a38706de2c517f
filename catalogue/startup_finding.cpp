/*
 * Builds the rows of the start-up source list from what each kind's access reads, and puts
 * entries, states, locations and read errors into the user's words. FindStartupSources keys each
 * queried program by its path as written and by its final path, reads every kind, and turns each
 * entry's commands into started files. It keeps an entry when one of those files is a queried
 * program or, for a service, when its service name was queried. FindStartupSourcesAt instead keeps
 * the entries named by kind and address. RowFor then sets each row's refusal from
 * ProgramProtection, judged on the started file, and the text functions share the state table
 * through ResultNameOf.
 */
#include "catalogue/startup_finding.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "catalogue/program_protection.h"
#include "catalogue/result_names.h"
#include "platform/file_names.h"

namespace varnodel {

namespace {

// Refusal words: a row whose refusal isn't empty fails CanTurnOff, so the entry is listed but
// never turned off.
constexpr const wchar_t* kRefusedWinlogon = L"Winlogon 设置，不可更改";
constexpr const wchar_t* kRefusedWindowsFolder = L"程序位于 Windows 文件夹，不可更改";
constexpr const wchar_t* kRefusedSystemService = L"系统服务，不可更改";
constexpr const wchar_t* kRefusedNoWindowsFolder = L"无法确定 Windows 文件夹，不可更改";
constexpr const wchar_t* kRefusedNoProgram = L"无法确定所启动的程序，不可更改";

// The refusal for an entry that starts `program`.
std::wstring RefusalFor(const StartupEntry& entry, const std::wstring& program,
                        const ProgramProtection& protection) {
    // Winlogon's settings are shown, never changed: without them no one can log on.
    if (entry.kind == StartupKind::Winlogon) return kRefusedWinlogon;
    // Judged only on the program's path; None and OwnProgram fall through to the empty refusal,
    // which leaves the entry free to change.
    switch (protection.Of(program)) {
        case Protection::None:
        case Protection::OwnProgram:  // never named: the rule here knows no program of its own
            break;
        case Protection::WindowsFolderUnknown:
            return kRefusedNoWindowsFolder;
        case Protection::PathUnknown:
            return kRefusedNoProgram;
        // The same protection gets the service words for services and the Windows folder words for
        // every other kind.
        case Protection::SystemProgram:
            return entry.kind == StartupKind::Service ? kRefusedSystemService
                                                      : kRefusedWindowsFolder;
    }
    return {};
}

}  // namespace

namespace {

// ResultNameOf searches this table front to back, so the order of rows doesn't matter, but the
// first row of a value wins. A key missing here gives empty words and an empty key name. KeyText
// replaces only the first "%1" of a row's words.
constexpr StartupStateName kStateNames[] = {
    {StartupStateKey::ServiceAutoStart, "auto_start", L"自动启动"},
    {StartupStateKey::ServiceDelayedAutoStart, "delayed_auto_start", L"延迟自动启动"},
    {StartupStateKey::ServiceDemandStart, "demand_start", L"手动启动"},
    {StartupStateKey::ServiceDisabled, "service_disabled", L"已禁用"},
    {StartupStateKey::ServiceSystemStart, "system_start", L"随系统启动"},
    {StartupStateKey::ServiceStartUnknown, "start_unknown", L"启动方式未知"},
    {StartupStateKey::ServiceSettingsUnreadable, "settings_unreadable", L"无法读取服务设置"},
    {StartupStateKey::TaskEnabled, "task_enabled", L"已启用"},
    {StartupStateKey::TaskDisabled, "task_disabled", L"已禁用"},
    {StartupStateKey::TaskEnabledUnknown, "task_state_unknown", L"状态未知"},
    {StartupStateKey::RunsAtLogon, "runs_at_logon", L"登录时启动"},
    {StartupStateKey::RunsAtEveryLogon, "runs_at_every_logon", L"每个用户登录时启动"},
    {StartupStateKey::RunsAtLogonByPolicy, "runs_at_logon_by_policy", L"登录时启动（策略）"},
    {StartupStateKey::RunsAtEveryLogonByPolicy, "runs_at_every_logon_by_policy",
     L"每个用户登录时启动（策略）"},
    {StartupStateKey::RunsOnceAtNextLogon, "runs_once_at_next_logon", L"下次登录时启动一次"},
    {StartupStateKey::RunsOnceAtNextLogonOfAnyone, "runs_once_at_next_logon_of_anyone",
     L"下次有用户登录时启动一次"},
    {StartupStateKey::RunsAsShellAtLogon, "runs_as_shell_at_logon", L"登录时作为外壳启动"},
    {StartupStateKey::StartsInsteadOfImage, "starts_instead_of_image", L"启动 %1 时改为启动此程序"},
    {StartupStateKey::WatchesSilentExit, "watches_silent_exit",
     L"监视 %1 静默退出：GlobalFlag 已启用"},
    {StartupStateKey::WatchesSilentExitFlagUnset, "watches_silent_exit_flag_unset",
     L"监视 %1 静默退出：GlobalFlag 未启用，不会启动"},
    {StartupStateKey::BoundToFilter, "bound_to_filter", L"已绑定到 %1"},
};

// Unknown, and any value the switch doesn't list, fall out of it to the unknown-state words.
std::wstring RunStateText(ServiceRunState state) {
    switch (state) {
        case ServiceRunState::Running:
            return L"正在运行";
        case ServiceRunState::Stopped:
            return L"已停止";
        case ServiceRunState::Starting:
            return L"正在启动";
        case ServiceRunState::Stopping:
            return L"正在停止";
        case ServiceRunState::Paused:
            return L"已暂停";
        case ServiceRunState::Unknown:
            break;
    }
    return L"状态未知";
}

// Other, and any unlisted value, end after the switch in the other-trigger words.
const wchar_t* TriggerText(TaskTrigger trigger) {
    switch (trigger) {
        case TaskTrigger::Event:
            return L"事件触发";
        case TaskTrigger::Time:
            return L"按计划";
        case TaskTrigger::Daily:
            return L"每天";
        case TaskTrigger::Weekly:
            return L"每周";
        case TaskTrigger::Monthly:
            return L"每月";
        case TaskTrigger::Idle:
            return L"空闲时";
        case TaskTrigger::Registration:
            return L"创建或修改时";
        case TaskTrigger::Boot:
            return L"启动时";
        case TaskTrigger::Logon:
            return L"登录时";
        case TaskTrigger::SessionChange:
            return L"会话变化时";
        case TaskTrigger::Other:
            break;
    }
    return L"其他触发";
}

// The triggers in a few words, each kind once: "登录时、每天".
std::wstring TriggersText(const std::optional<std::vector<TaskTrigger>>& triggers) {
    // No list at all means the triggers couldn't be read, which differs from an empty list, shown
    // as having none.
    if (!triggers) return L"触发器未知";
    std::vector<std::wstring> shown;
    for (const TaskTrigger trigger : *triggers) {
        const std::wstring words = TriggerText(trigger);
        // Repeats are dropped by their words, keeping first-seen order: Logon, Daily, Logon gives
        // "登录时、每天".
        if (std::find(shown.begin(), shown.end(), words) == shown.end()) shown.push_back(words);
    }
    if (shown.empty()) return L"无触发器";
    std::wstring text = shown.front();
    for (size_t i = 1; i < shown.size(); ++i) text += L"、" + shown[i];
    return text;
}

// The key's words, with the subject in its place.
std::wstring KeyText(const StartupState& state) {
    const StartupStateName* name = ResultNameOf(StartupStateNames(), state.key);
    // A key missing from the table yields empty text. Example: StartsInsteadOfImage with subject
    // notepad.exe gives "启动 notepad.exe 时改为启动此程序".
    std::wstring words = name ? name->words : L"";
    const size_t at = words.find(L"%1");
    if (at != std::wstring::npos) words.replace(at, 2, state.subject);
    return words;
}

}  // namespace

std::span<const StartupStateName> StartupStateNames() {
    return kStateNames;
}

std::string StartupStateKeyName(StartupStateKey key) {
    const StartupStateName* name = ResultNameOf(StartupStateNames(), key);
    return name ? name->key : "";
}

// Service keys give the key's words, then the run state, then recovery; unreadable recovery is
// shown instead of restart on failure. Example: ServiceAutoStart, Running and restartsOnFailure
// give "自动启动，正在运行，失败后重新启动".
std::wstring StartupStateText(const StartupState& state) {
    switch (state.key) {
        case StartupStateKey::ServiceAutoStart:
        case StartupStateKey::ServiceDelayedAutoStart:
        case StartupStateKey::ServiceDemandStart:
        case StartupStateKey::ServiceDisabled:
        case StartupStateKey::ServiceSystemStart:
        case StartupStateKey::ServiceStartUnknown: {
            std::wstring text = KeyText(state) + L"，" + RunStateText(state.runState);
            if (state.recoveryUnreadable) {
                text += L"，无法读取恢复设置";
            } else if (state.restartsOnFailure) {
                text += L"，失败后重新启动";
            }
            return text;
        }
        // Here the key's words say the settings couldn't be read, so the run state, which is still
        // known, comes first.
        case StartupStateKey::ServiceSettingsUnreadable:
            return RunStateText(state.runState) + L"，" + KeyText(state);
        case StartupStateKey::TaskEnabled:
        case StartupStateKey::TaskDisabled:
        case StartupStateKey::TaskEnabledUnknown: {
            std::wstring text = KeyText(state) + L"，" + TriggersText(state.triggers);
            // Only a positive count is shown: 3 adds "，失败后重新启动 3 次".
            if (state.restartCount > 0) {
                text += L"，失败后重新启动 " + std::to_wstring(state.restartCount) + L" 次";
            }
            return text;
        }
        // Every other key is its words alone, with the subject put in.
        default:
            return KeyText(state);
    }
}

std::wstring StartupNameText(const StartupEntry& entry) {
    // Only these registry kinds have an unnamed default value; an empty name of any other kind
    // stays empty.
    const bool registryValue =
        entry.kind == StartupKind::RunValue || entry.kind == StartupKind::ImageDebugger ||
        entry.kind == StartupKind::SilentProcessExit || entry.kind == StartupKind::Winlogon;
    return registryValue && entry.name.empty() ? L"（默认）" : entry.name;
}

std::wstring StartupLocationText(const StartupEntry& entry) {
    // A WMI consumer's filter name is the state's subject, the same one that fills "已绑定到 %1"; its
    // view is not shown.
    if (entry.kind == StartupKind::WmiConsumer) {
        return entry.location + L"，筛选器：" + entry.state.subject;
    }
    switch (entry.view) {
        case StartupRegistryView::Only32:
            return entry.location + L"（32 位）";
        case StartupRegistryView::Only64:
            return entry.location + L"（64 位）";
        case StartupRegistryView::Shared:
            // Shared means one key serves both views, so nothing is added.
            break;
    }
    return entry.location;
}

namespace {

// What a kind's read error means, each code named once.
enum class ReadFailure { Unsupported, NoSubscriptions, Denied, ServiceDown, Other };

// Both the Win32 codes and their HRESULT forms are listed, so an error reads the same whichever
// form a kind's reader returns; any other code is Other.
ReadFailure ReadFailureOf(uint32_t error) {
    switch (error) {
        case 0x80004001u:  // E_NOTIMPL
        case 50:           // ERROR_NOT_SUPPORTED
        case 120:          // ERROR_CALL_NOT_IMPLEMENTED
            return ReadFailure::Unsupported;
        case 0x8004100Eu:  // WBEM_E_INVALID_NAMESPACE: no event subscriptions here
            return ReadFailure::NoSubscriptions;
        case 5:            // ERROR_ACCESS_DENIED
        case 0x80070005u:  // E_ACCESSDENIED
        case 0x80041003u:  // WBEM_E_ACCESS_DENIED
            return ReadFailure::Denied;
        case 1058:         // ERROR_SERVICE_DISABLED
        case 1062:         // ERROR_SERVICE_NOT_ACTIVE
        case 1722:         // RPC_S_SERVER_UNAVAILABLE
        case 0x800706BAu:  // the same, as an HRESULT
            return ReadFailure::ServiceDown;
        default:
            return ReadFailure::Other;
    }
}

}  // namespace

// Only Unsupported and NoSubscriptions count as absent; denied reads, stopped services and other
// errors still mean sources may exist.
bool StartupKindAbsent(uint32_t readError) {
    const ReadFailure failure = ReadFailureOf(readError);
    return failure == ReadFailure::Unsupported || failure == ReadFailure::NoSubscriptions;
}

bool StartupReadDenied(uint32_t readError) {
    return ReadFailureOf(readError) == ReadFailure::Denied;
}

std::wstring StartupReadErrorText(StartupKind kind, uint32_t error) {
    // What happened and what follows, in words; the code after it for whoever reports it.
    std::wstring words;
    // The switch names all five failures, so words is always set before the code is appended in
    // full-width parentheses.
    switch (ReadFailureOf(error)) {
        case ReadFailure::Unsupported:
            words = L"此系统不支持读取" + StartupKindText(kind);
            break;
        case ReadFailure::Denied:
            words = kNeedsAdministratorText;
            break;
        case ReadFailure::NoSubscriptions:
            words = L"此系统没有 WMI 事件订阅";
            break;
        case ReadFailure::ServiceDown:
            words = L"提供" + StartupKindText(kind) + L"的系统服务未运行，无法读取";
            break;
        case ReadFailure::Other:
            words = L"无法读取";
            break;
    }
    return words + L"（" + SystemErrorText(error) + L"）";
}

std::wstring StartupRowStateText(const StartupSourceRow& row, bool elevated) {
    // A read error replaces everything else, because such a row has no entry to describe.
    if (row.readError != 0) return StartupReadErrorText(row.entry.kind, row.readError);
    // A refusal takes the place of the administrator note, which appears only for a machine-wide
    // entry with no refusal while not elevated.
    const std::wstring addition = !row.refusal.empty()                 ? row.refusal
                                  : row.entry.machineWide && !elevated ? kNeedsAdministratorText
                                                                       : L"";
    std::wstring state = StartupStateText(row.entry.state);
    // What the source runs is no program of its own: say which.
    const std::wstring runs =
        row.what == StartedFile::What::Script    ? L"由 " + row.host + L" 运行的脚本"
        : row.what == StartedFile::What::Library ? L"由 " + row.host + L" 加载的 DLL"
                                                 : L"";
    // Empty parts are skipped, and "；" goes only between parts, so an empty state gets no leading
    // separator. Example: "已启用，登录时", a script run by powershell.exe and a machine-wide source
    // while not elevated join as "已启用，登录时；由 powershell.exe 运行的脚本；" followed by the administrator
    // text.
    for (const std::wstring& part : {runs, addition}) {
        if (part.empty()) continue;
        state += (state.empty() ? L"" : L"；") + part;
    }
    return state;
}

namespace {

// What the entry's commands start, in their order.
std::vector<StartedFile> FilesStartedBy(const StartupEntry& entry, StartupServices& services,
                                        const std::wstring& windowsFolder) {
    const auto expand = [&services](const std::wstring& text) {
        return services.ExpandEnvironment(text);
    };
    std::vector<StartedFile> started;
    for (const std::wstring& command : entry.commands) {
        // A command whose file can't be told gives an empty path and is dropped, so the list may
        // end up empty.
        StartedFile file = FileOfCommand(command, expand, windowsFolder);
        if (!file.path.empty()) started.push_back(std::move(file));
    }
    // The system's shared service host runs nothing of its own: a service it hosts is the
    // library it loads for it.
    if (!entry.serviceLibrary.empty() && !windowsFolder.empty()) {
        // Only a svchost.exe started as a program from under the Windows folder is replaced. One
        // elsewhere stays the program, and while the Windows folder is unknown nothing is
        // replaced.
        for (StartedFile& file : started) {
            if (file.what != StartedFile::What::Program ||
                !SameFileName(FileNameOf(file.path), L"svchost.exe") ||
                !IsFileUnderFolder(file.path, windowsFolder)) {
                continue;
            }
            file.what = StartedFile::What::Library;
            file.host = L"svchost.exe";
            // The library path is expanded and made full against the Windows folder; it becomes
            // the file matched against the queried programs.
            file.path = FullPathOfFile(expand(entry.serviceLibrary), windowsFolder);
        }
    }
    return started;
}

StartupSourceRow RowFor(StartupEntry entry, StartedFile started,
                        const ProgramProtection& protection) {
    StartupSourceRow row;
    // Judged by what it runs: a host of the Windows folder is never the reason, nor the blame.
    row.refusal = RefusalFor(entry, started.path, protection);
    // The path is moved only now, because RefusalFor above had to read it, and the entry, while
    // both were still whole.
    row.program = std::move(started.path);
    row.what = started.what;
    row.host = std::move(started.host);
    row.entry = std::move(entry);
    return row;
}

}  // namespace

std::vector<StartupSourceRow> FindStartupSources(const StartupQuery& query,
                                                 StartupServices& services) {
    // Each program by its path as written and by the file the system names at its end, so that
    // a source naming it by its short name, another drive letter or "\\?\" is found too.
    std::map<std::wstring, std::wstring> finalKeys;  // by the path as written
    // FinalPath is asked once for each written path; an empty answer is remembered as an empty
    // key, which matches nothing.
    const auto finalKeyOf = [&](const std::wstring& path) -> const std::wstring& {
        auto known = finalKeys.find(path);
        if (known == finalKeys.end()) {
            const std::wstring final = services.FinalPath(path);
            known =
                finalKeys.emplace(path, final.empty() ? std::wstring() : FileNameKey(final)).first;
        }
        return known->second;
    };
    // Both keys of each queried program are kept, so either spelling of a started file finds it.
    std::set<std::wstring> programs;
    for (const std::wstring& program : query.programs) {
        if (program.empty()) continue;
        programs.insert(FileNameKey(program));
        if (const std::wstring& key = finalKeyOf(program); !key.empty()) programs.insert(key);
    }
    std::set<std::wstring> serviceNames;
    // Service names are keyed by the same file-name rule as paths.
    for (const std::wstring& name : query.serviceNames) serviceNames.insert(FileNameKey(name));

    // Read once for the whole search and shared by every row.
    const ProgramProtection protection = ProtectionUnder(services);
    const std::wstring windowsFolder = services.WindowsFolder();
    std::vector<StartupSourceRow> rows;
    for (StartupKindAccess* access : services.Kinds()) {
        // Kinds are read in the order the services give them, so rows come grouped by kind.
        if (!access) continue;
        StartupKindReading reading = access->Read();
        // An unreadable kind becomes one row that carries only its kind and error; its readError
        // keeps it from ever being turned off.
        if (reading.error != 0) {
            StartupSourceRow row;
            row.entry.kind = access->Kind();
            row.readError = reading.error;
            rows.push_back(std::move(row));
            continue;
        }
        for (StartupEntry& entry : reading.entries) {
            std::vector<StartedFile> started = FilesStartedBy(entry, services, windowsFolder);
            // Finds the first started file that matches by its written key or by its final key.
            const auto matched = std::find_if(started.begin(), started.end(), [&](const auto& f) {
                if (f.path.empty()) return false;
                if (programs.contains(FileNameKey(f.path))) return true;
                const std::wstring& key = finalKeyOf(f.path);
                return !key.empty() && programs.contains(key);
            });
            // A service is kept for its name alone, even when none of its files matched; this is
            // how services that the launchers host are found.
            const bool hostedByLauncher = entry.kind == StartupKind::Service &&
                                          !entry.serviceName.empty() &&
                                          serviceNames.contains(FileNameKey(entry.serviceName));
            if (matched == started.end() && !hostedByLauncher) continue;
            // The row names the matched file. A service kept by name names its first file, or none
            // when no command gave a file.
            StartedFile file = matched != started.end() ? std::move(*matched)
                               : started.empty()        ? StartedFile()
                                                        : std::move(started.front());
            rows.push_back(RowFor(std::move(entry), std::move(file), protection));
        }
    }
    return rows;
}

// Only kinds named in places are read at all, and only entries that match both kind and address
// become rows. There is no program to match, so each row names its entry's first started file.
std::vector<StartupSourceRow> FindStartupSourcesAt(
    const std::vector<std::pair<StartupKind, std::wstring>>& places, StartupServices& services) {
    const ProgramProtection protection = ProtectionUnder(services);
    const std::wstring windowsFolder = services.WindowsFolder();
    std::vector<StartupSourceRow> rows;
    for (StartupKindAccess* access : services.Kinds()) {
        if (!access) continue;
        const bool wanted = std::any_of(places.begin(), places.end(), [&](const auto& place) {
            return place.first == access->Kind();
        });
        if (!wanted) continue;
        for (StartupEntry& entry : access->Read().entries) {
            const bool named = std::any_of(places.begin(), places.end(), [&](const auto& place) {
                return place.first == entry.kind && place.second == entry.address;
            });
            if (!named) continue;
            std::vector<StartedFile> started = FilesStartedBy(entry, services, windowsFolder);
            StartedFile file = started.empty() ? StartedFile() : std::move(started.front());
            rows.push_back(RowFor(std::move(entry), std::move(file), protection));
        }
    }
    return rows;
}
}  // namespace varnodel
