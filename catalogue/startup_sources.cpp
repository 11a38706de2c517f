#include "catalogue/startup_sources.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <cwctype>
#include <random>
#include <set>
#include <utility>

#include "catalogue/program_protection.h"
#include "platform/file_names.h"
#include "platform/startup/saved_fields.h"

namespace varnodel {

namespace {

constexpr const wchar_t* kRefusedWindowsFolder = L"程序位于 Windows 文件夹，不可更改";
constexpr const wchar_t* kRefusedSystemService = L"系统服务，不可更改";
constexpr const wchar_t* kRefusedNoWindowsFolder = L"无法确定 Windows 文件夹，不可更改";
constexpr const wchar_t* kRefusedNoProgram = L"无法确定所启动的程序，不可更改";
constexpr const wchar_t* kRefusedUntrustedRecord = L"记录可被普通用户修改，不予恢复";
constexpr const wchar_t* kRefusedUnreadableRecord = L"记录无法读取，不予恢复";
constexpr const wchar_t* kRefusedUsersRecord = L"请在未以管理员身份运行的 Varnodel 中恢复";
constexpr const wchar_t* kHoldUnsafe = L"保存位置不安全，未更改";

// The stable names of the kinds in the journal's text; never change one once written.
struct KindName {
    StartupKind kind;
    const wchar_t* journalName;
    const wchar_t* text;
};
constexpr KindName kKindNames[] = {
    {StartupKind::Service, L"service", L"服务"},
    {StartupKind::ScheduledTask, L"task", L"计划任务"},
    {StartupKind::RunValue, L"run", L"启动项"},
    {StartupKind::StartupShortcut, L"shortcut", L"启动文件夹"},
    {StartupKind::ImageDebugger, L"debugger", L"映像调试器"},
    {StartupKind::SilentProcessExit, L"silent-exit", L"静默退出监视"},
    {StartupKind::WmiConsumer, L"wmi", L"WMI 事件"},
    {StartupKind::Winlogon, L"winlogon", L"Winlogon"},
};

bool EndsWithExecutableExtension(std::wstring_view text) {
    static constexpr std::wstring_view kExtensions[] = {L".exe", L".com", L".bat", L".cmd",
                                                        L".scr"};
    for (std::wstring_view extension : kExtensions) {
        if (text.size() >= extension.size() &&
            SameFileName(text.substr(text.size() - extension.size()), extension)) {
            return true;
        }
    }
    return false;
}

StartupKindAccess* KindAccess(StartupServices& services, StartupKind kind) {
    for (StartupKindAccess* access : services.Kinds()) {
        if (access && access->Kind() == kind) return access;
    }
    return nullptr;
}

// The refusal for an entry that starts `program`.
std::wstring RefusalFor(const StartupEntry& entry, const std::wstring& program,
                        const ProgramProtection& protection) {
    if (!entry.refusal.empty()) return entry.refusal;
    switch (protection.Of(program)) {
        case Protection::None:
        case Protection::OwnProgram:  // never named: the rule here knows no program of its own
            break;
        case Protection::WindowsFolderUnknown:
            return kRefusedNoWindowsFolder;
        case Protection::PathUnknown:
            return kRefusedNoProgram;
        case Protection::SystemProgram:
            return entry.kind == StartupKind::Service ? kRefusedSystemService
                                                      : kRefusedWindowsFolder;
    }
    return {};
}

}  // namespace

std::optional<StartupKind> StartupKindOfName(std::wstring_view name) {
    for (const KindName& entry : kKindNames) {
        if (name == entry.journalName) return entry.kind;
    }
    return std::nullopt;
}

std::wstring StartupKindName(StartupKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) return entry.journalName;
    }
    return {};
}

std::wstring StartupKindText(StartupKind kind) {
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) return entry.text;
    }
    return {};
}

std::wstring SystemErrorText(uint32_t error) {
    if (error >= 0x80000000u) {
        wchar_t text[16];
        swprintf(text, 16, L"0x%08X", static_cast<unsigned>(error));
        return text;
    }
    return L"错误 " + std::to_wstring(error);
}

namespace {

void TrimBlanks(std::wstring_view& text) {
    while (!text.empty() && std::iswspace(text.front())) text.remove_prefix(1);
    while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
    return text.size() >= start.size() && SameFileName(text.substr(0, start.size()), start);
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() && SameFileName(text.substr(text.size() - end.size()), end);
}

// The first argument of `text` as the C runtime splits it (quotes kept out), and the rest.
std::wstring_view TakeArgument(std::wstring_view& text) {
    TrimBlanks(text);
    std::wstring_view argument;
    if (!text.empty() && text.front() == L'"') {
        const size_t close = text.find(L'"', 1);
        argument = text.substr(1, close == std::wstring_view::npos ? text.npos : close - 1);
        text.remove_prefix(close == std::wstring_view::npos ? text.size() : close + 1);
    } else {
        const size_t blank = text.find_first_of(L" \t");
        argument = text.substr(0, blank);
        text.remove_prefix(blank == std::wstring_view::npos ? text.size() : blank);
    }
    return argument;
}

bool HasExtension(std::wstring_view path) {
    return FileNameOf(path).find(L'.') != std::wstring_view::npos;
}

// A path as the system finds it: under the Windows folder for "\SystemRoot\..." and
// "system32\...", with ".exe" added where a program has no extension; empty when it can't be
// found without a current folder.
std::wstring FullPathOf(std::wstring_view path, std::wstring_view windowsFolder, bool program) {
    std::wstring full;
    if (StartsWithNoCase(path, L"\\SystemRoot\\")) {
        if (windowsFolder.empty()) return {};
        full = std::wstring(windowsFolder) + std::wstring(path.substr(11));
    } else if (StartsWithNoCase(path, L"system32\\") || StartsWithNoCase(path, L"syswow64\\")) {
        if (windowsFolder.empty()) return {};
        full = std::wstring(windowsFolder) + L"\\" + std::wstring(path);
    } else {
        full = std::wstring(path);
    }
    if (!IsFullPath(full)) return {};
    if (program && !HasExtension(full)) full += L".exe";
    return full;
}

// The program part of a command: the quoted executable, or the shortest unquoted run before a
// blank that names one; the rest of the command after it.
std::wstring_view ProgramPart(std::wstring_view& text) {
    TrimBlanks(text);
    if (!text.empty() && text.front() == L'"') return TakeArgument(text);
    std::wstring_view program = text.substr(0, text.find(L' '));
    for (size_t space = text.find(L' '); space != std::wstring_view::npos;
         space = text.find(L' ', space + 1)) {
        if (EndsWithExecutableExtension(text.substr(0, space))) {
            program = text.substr(0, space);
            break;
        }
    }
    if (!EndsWithExecutableExtension(program) && EndsWithExecutableExtension(text)) program = text;
    text.remove_prefix(program.size());
    return program;
}

StartedFile FileOfCommandText(std::wstring_view text, std::wstring_view windowsFolder, int depth);

// What a host of the Windows folder runs, given the arguments after its own name; none when
// the host is none of those looked through.
std::optional<StartedFile> RunByHost(std::wstring_view host, std::wstring_view arguments,
                                     std::wstring_view windowsFolder, int depth) {
    StartedFile started;
    started.host = std::wstring(host);
    if (SameFileName(host, L"cmd.exe")) {
        // Everything after /c or /k is the command; "start" takes options and a quoted title.
        for (;;) {
            std::wstring_view before = arguments;
            const std::wstring_view argument = TakeArgument(arguments);
            if (argument.empty()) return started;
            if (SameFileName(argument, L"/c") || SameFileName(argument, L"/k")) break;
            if (before == arguments) return started;
        }
        TrimBlanks(arguments);
        if (StartsWithNoCase(arguments, L"start ") || StartsWithNoCase(arguments, L"start\t")) {
            arguments.remove_prefix(6);
            TrimBlanks(arguments);
            if (!arguments.empty() && arguments.front() == L'"') TakeArgument(arguments);
            TrimBlanks(arguments);
            while (!arguments.empty() && arguments.front() == L'/') TakeArgument(arguments);
        }
        StartedFile inner = FileOfCommandText(arguments, windowsFolder, depth + 1);
        inner.host = started.host;
        if (inner.what == StartedFile::What::Program &&
            (EndsWithNoCase(inner.path, L".bat") || EndsWithNoCase(inner.path, L".cmd"))) {
            inner.what = StartedFile::What::Script;
        }
        return inner;
    }
    if (SameFileName(host, L"powershell.exe") || SameFileName(host, L"pwsh.exe")) {
        started.what = StartedFile::What::Script;
        while (!arguments.empty()) {
            const std::wstring_view argument = TakeArgument(arguments);
            if (argument.empty()) break;
            if (SameFileName(argument, L"-File") || SameFileName(argument, L"-f")) {
                started.path = FullPathOf(TakeArgument(arguments), windowsFolder, false);
                break;
            }
        }
        return started;
    }
    if (SameFileName(host, L"wscript.exe") || SameFileName(host, L"cscript.exe")) {
        started.what = StartedFile::What::Script;
        while (!arguments.empty()) {
            const std::wstring_view argument = TakeArgument(arguments);
            if (argument.empty()) break;
            if (argument.front() == L'/') continue;  // the host's own options, "//B" and "/nologo"
            started.path = FullPathOf(argument, windowsFolder, false);
            break;
        }
        return started;
    }
    if (SameFileName(host, L"rundll32.exe")) {
        started.what = StartedFile::What::Library;
        std::wstring_view argument = TakeArgument(arguments);
        argument = argument.substr(0, argument.find(L','));
        // A library named without a folder is the system folder's.
        std::wstring library(argument);
        if (!library.empty() && library.find(L'\\') == std::wstring::npos &&
            !windowsFolder.empty()) {
            library = std::wstring(windowsFolder) + L"\\System32\\" + library;
        }
        started.path = FullPathOf(library, windowsFolder, false);
        return started;
    }
    return std::nullopt;
}

StartedFile FileOfCommandText(std::wstring_view text, std::wstring_view windowsFolder, int depth) {
    TrimBlanks(text);
    // Service images of drivers and some others carry the object manager's prefix.
    if (text.starts_with(L"\\??\\")) text.remove_prefix(4);
    const std::wstring_view program = ProgramPart(text);
    StartedFile started;
    started.path = FullPathOf(program, windowsFolder, true);
    if (started.path.empty() || depth >= 4 || windowsFolder.empty() ||
        !IsFileUnderFolder(started.path, windowsFolder)) {
        return started;
    }
    if (auto hosted = RunByHost(FileNameOf(started.path), text, windowsFolder, depth)) {
        return std::move(*hosted);
    }
    return started;
}

}  // namespace

StartedFile FileOfCommand(std::wstring_view command,
                          const std::function<std::wstring(const std::wstring&)>& expand,
                          std::wstring_view windowsFolder) {
    const std::wstring expanded = expand ? expand(std::wstring(command)) : std::wstring(command);
    return FileOfCommandText(expanded, windowsFolder, 0);
}

std::wstring ProgramOfCommand(std::wstring_view command,
                              const std::function<std::wstring(const std::wstring&)>& expand,
                              std::wstring_view windowsFolder) {
    return FileOfCommand(command, expand, windowsFolder).path;
}

std::wstring StartupReadErrorText(StartupKind kind, uint32_t error) {
    // What happened and what follows, in words; the code after it for whoever reports it.
    std::wstring words;
    switch (error) {
        case 0x80004001u:  // E_NOTIMPL
        case 50:           // ERROR_NOT_SUPPORTED
        case 120:          // ERROR_CALL_NOT_IMPLEMENTED
            words = L"此系统不支持读取" + StartupKindText(kind);
            break;
        case 5:            // ERROR_ACCESS_DENIED
        case 0x80070005u:  // E_ACCESSDENIED
        case 0x80041003u:  // WBEM_E_ACCESS_DENIED
            words = L"需要管理员权限";
            break;
        case 0x8004100Eu:  // WBEM_E_INVALID_NAMESPACE
            words = L"此系统没有 WMI 事件订阅";
            break;
        case 1058:         // ERROR_SERVICE_DISABLED
        case 1062:         // ERROR_SERVICE_NOT_ACTIVE
        case 1722:         // RPC_S_SERVER_UNAVAILABLE
        case 0x800706BAu:  // the same, as an HRESULT
            words = L"提供" + StartupKindText(kind) + L"的系统服务未运行，无法读取";
            break;
        default:
            words = L"无法读取";
            break;
    }
    return words + L"（" + SystemErrorText(error) + L"）";
}

std::wstring StartupRowStateText(const StartupSourceRow& row, bool elevated) {
    if (row.readError != 0) return StartupReadErrorText(row.entry.kind, row.readError);
    const std::wstring addition = !row.refusal.empty()                 ? row.refusal
                                  : row.entry.machineWide && !elevated ? L"需要管理员权限"
                                                                       : L"";
    std::wstring state = row.entry.state;
    // What the source runs is no program of its own: say which.
    const std::wstring runs =
        row.what == StartedFile::What::Script    ? L"由 " + row.host + L" 运行的脚本"
        : row.what == StartedFile::What::Library ? L"由 " + row.host + L" 加载的 DLL"
                                                 : L"";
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
        StartedFile file = FileOfCommand(command, expand, windowsFolder);
        if (!file.path.empty()) started.push_back(std::move(file));
    }
    // The system's shared service host runs nothing of its own: a service it hosts is the
    // library it loads for it.
    if (!entry.serviceLibrary.empty() && !windowsFolder.empty()) {
        for (StartedFile& file : started) {
            if (file.what != StartedFile::What::Program ||
                !SameFileName(FileNameOf(file.path), L"svchost.exe") ||
                !IsFileUnderFolder(file.path, windowsFolder)) {
                continue;
            }
            file.what = StartedFile::What::Library;
            file.host = L"svchost.exe";
            file.path = FullPathOf(expand(entry.serviceLibrary), windowsFolder, false);
        }
    }
    return started;
}

StartupSourceRow RowFor(StartupEntry entry, StartedFile started,
                        const ProgramProtection& protection) {
    StartupSourceRow row;
    // Judged by what it runs: a host of the Windows folder is never the reason, nor the blame.
    row.refusal = RefusalFor(entry, started.path, protection);
    row.program = std::move(started.path);
    row.what = started.what;
    row.host = std::move(started.host);
    row.entry = std::move(entry);
    return row;
}

}  // namespace

std::vector<StartupSourceRow> FindStartupSources(const StartupQuery& query,
                                                 StartupServices& services) {
    std::set<std::wstring> programs;
    for (const std::wstring& program : query.programs) {
        if (!program.empty()) programs.insert(FileNameKey(program));
    }
    std::set<std::wstring> serviceNames;
    for (const std::wstring& name : query.serviceNames) serviceNames.insert(FileNameKey(name));

    const ProgramProtection protection = ProtectionUnder(services);
    const std::wstring windowsFolder = services.WindowsFolder();
    std::vector<StartupSourceRow> rows;
    for (StartupKindAccess* access : services.Kinds()) {
        if (!access) continue;
        StartupKindReading reading = access->Read();
        if (reading.error != 0) {
            StartupSourceRow row;
            row.entry.kind = access->Kind();
            row.readError = reading.error;
            rows.push_back(std::move(row));
            continue;
        }
        for (StartupEntry& entry : reading.entries) {
            std::vector<StartedFile> started = FilesStartedBy(entry, services, windowsFolder);
            const auto matched = std::find_if(started.begin(), started.end(), [&](const auto& f) {
                return programs.contains(FileNameKey(f.path));
            });
            const bool hostedByLauncher = entry.kind == StartupKind::Service &&
                                          !entry.serviceName.empty() &&
                                          serviceNames.contains(FileNameKey(entry.serviceName));
            if (matched == started.end() && !hostedByLauncher) continue;
            StartedFile file = matched != started.end() ? std::move(*matched)
                               : started.empty()        ? StartedFile()
                                                        : std::move(started.front());
            rows.push_back(RowFor(std::move(entry), std::move(file), protection));
        }
    }
    return rows;
}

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
