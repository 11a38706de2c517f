/*
 * Lists the Task Scheduler tasks that run programs as startup entries, and turns them off and puts
 * them back. Read walks down from the root folder, hidden tasks included, and makes one entry per
 * task from its exec actions, enabled state, trigger kinds and restart count. Capture records the
 * task's path, enabled flag and commands. TurnOff, IsOff and Restore each connect again through
 * the stored source and open the task by that path, so no COM object outlives a call. The factory
 * runs the kind in a multithreaded COM apartment and uses the local service when it is given no
 * source.
 */
#include "platform/startup/startup_task_kind.h"

#include <windows.h>
#include <objbase.h>
#include <taskschd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_call.h"
#include "platform/startup/apartment_kind.h"
#include "platform/startup/kind_record.h"
#include "platform/unique_handle.h"

namespace varnodel {

namespace {

// No real folder tree comes near this; it keeps a walk from going on without end.
constexpr int kMaxFolderDepth = 32;

// A task or folder that isn't there (any more).
bool Gone(HRESULT result) {
    // IsOff takes either code as the task being off; any other failure to open it is not.
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The Task Scheduler's root folder, as this user sees it.
HRESULT OpenRootFolder(const TaskServiceSource& connect, ComPointer<ITaskFolder>& root) {
    // A connect that succeeds but hands back no service is turned into E_POINTER here, so callers
    // test only the HRESULT.
    ComPointer<ITaskService> service;
    const HRESULT result = connect(service.put());
    if (FAILED(result)) return result;
    if (!service) return E_POINTER;
    return service->GetFolder(MakeBstr(L"\\").get(), root.put());
}

// `path` is the task's full path as get_Path gave it in ReadTask, which is the entry's address.
HRESULT OpenTask(const TaskServiceSource& connect, const std::wstring& path,
                 ComPointer<IRegisteredTask>& task) {
    ComPointer<ITaskFolder> root;
    const HRESULT result = OpenRootFolder(connect, root);
    if (FAILED(result)) return result;
    return root->GetTask(MakeBstr(path).get(), task.put());
}

// A VARIANT that holds a number owns nothing: it needs no clearing.
VARIANT IndexVariant(LONG index) {
    // Used for the collections whose get_Item takes a VARIANT index (tasks and folders); like
    // every collection here, it counts from 1.
    VARIANT variant;
    ::VariantInit(&variant);
    V_VT(&variant) = VT_I4;
    V_I4(&variant) = index;
    return variant;
}

// Both monthly kinds become Monthly, and any type not listed becomes Other, so an entry never
// holds a raw scheduler value.
TaskTrigger TriggerOf(TASK_TRIGGER_TYPE2 type) {
    switch (type) {
        case TASK_TRIGGER_EVENT:
            return TaskTrigger::Event;
        case TASK_TRIGGER_TIME:
            return TaskTrigger::Time;
        case TASK_TRIGGER_DAILY:
            return TaskTrigger::Daily;
        case TASK_TRIGGER_WEEKLY:
            return TaskTrigger::Weekly;
        case TASK_TRIGGER_MONTHLY:
        case TASK_TRIGGER_MONTHLYDOW:
            return TaskTrigger::Monthly;
        case TASK_TRIGGER_IDLE:
            return TaskTrigger::Idle;
        case TASK_TRIGGER_REGISTRATION:
            return TaskTrigger::Registration;
        case TASK_TRIGGER_BOOT:
            return TaskTrigger::Boot;
        case TASK_TRIGGER_LOGON:
            return TaskTrigger::Logon;
        case TASK_TRIGGER_SESSION_STATE_CHANGE:
            return TaskTrigger::SessionChange;
        default:
            return TaskTrigger::Other;
    }
}

// The task's kinds of triggers, each once; none when the list can't be read.
std::optional<std::vector<TaskTrigger>> TriggersOf(ITaskDefinition* definition) {
    // An unreadable trigger is skipped rather than failing the list. For example, two daily
    // triggers and a logon trigger give {Daily, Logon}, in the order first seen.
    ComPointer<ITriggerCollection> triggers;
    LONG count = 0;
    if (FAILED(definition->get_Triggers(triggers.put())) || !triggers ||
        FAILED(triggers->get_Count(&count))) {
        return std::nullopt;
    }
    std::vector<TaskTrigger> kinds;
    for (LONG i = 1; i <= count; ++i) {
        ComPointer<ITrigger> trigger;
        TASK_TRIGGER_TYPE2 type{};
        if (FAILED(triggers->get_Item(i, trigger.put())) || !trigger ||
            FAILED(trigger->get_Type(&type))) {
            continue;
        }
        const TaskTrigger kind = TriggerOf(type);
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    return kinds;
}

// Zero covers three cases: no settings, a count that can't be read, and a count of zero or less.
int RestartCountOf(ITaskDefinition* definition) {
    ComPointer<ITaskSettings> settings;
    int count = 0;
    if (FAILED(definition->get_Settings(settings.put())) || !settings ||
        FAILED(settings->get_RestartCount(&count)) || count <= 0) {
        return 0;
    }
    return count;
}

// The programs the task's exec actions run: each path alone, and with its arguments.
std::vector<std::wstring> ActionCommands(ITaskDefinition* definition) {
    // Example: path C:\a.exe with arguments -x gives "C:\a.exe" and then "\"C:\a.exe\" -x"; a path
    // already starting with a quote is used as it is. Actions that aren't exec, or have an empty
    // path, add nothing. The order follows the actions, and Restore compares whole vectors, so
    // reordered actions count as changed.
    std::vector<std::wstring> commands;
    ComPointer<IActionCollection> actions;
    LONG count = 0;
    if (FAILED(definition->get_Actions(actions.put())) || !actions ||
        FAILED(actions->get_Count(&count))) {
        return commands;
    }
    for (LONG i = 1; i <= count; ++i) {
        ComPointer<IAction> action;
        TASK_ACTION_TYPE type{};
        if (FAILED(actions->get_Item(i, action.put())) || !action ||
            FAILED(action->get_Type(&type)) || type != TASK_ACTION_EXEC) {
            continue;
        }
        const ComPointer<IExecAction> exec = action.As<IExecAction>();
        if (!exec) continue;
        const std::wstring path = ReadBstr([&](BSTR* text) { return exec->get_Path(text); });
        if (path.empty()) continue;
        commands.push_back(path);
        const std::wstring arguments =
            ReadBstr([&](BSTR* text) { return exec->get_Arguments(text); });
        if (arguments.empty()) continue;
        const std::wstring quoted = path.starts_with(L'"') ? path : L"\"" + path + L"\"";
        commands.push_back(quoted + L" " + arguments);
    }
    return commands;
}

// The task's entry; none when it runs no program or its definition can't be read.
std::optional<StartupEntry> ReadTask(IRegisteredTask* task, const std::wstring& folderPath) {
    // A task whose enabled state can't be read is still listed, as TaskEnabledUnknown, rather than
    // dropped. Address and name are both the task path, and location is the folder it was found
    // in.
    ComPointer<ITaskDefinition> definition;
    if (FAILED(task->get_Definition(definition.put())) || !definition) return std::nullopt;
    std::vector<std::wstring> commands = ActionCommands(definition.get());
    if (commands.empty()) return std::nullopt;
    const std::wstring path = ReadBstr([&](BSTR* text) { return task->get_Path(text); });
    if (path.empty()) return std::nullopt;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    const bool known = SUCCEEDED(task->get_Enabled(&enabled));
    StartupEntry entry;
    entry.kind = StartupKind::ScheduledTask;
    entry.address = path;
    entry.name = path;
    entry.location = folderPath;
    entry.state.key = !known                     ? StartupStateKey::TaskEnabledUnknown
                      : enabled != VARIANT_FALSE ? StartupStateKey::TaskEnabled
                                                 : StartupStateKey::TaskDisabled;
    entry.state.triggers = TriggersOf(definition.get());
    entry.state.restartCount = RestartCountOf(definition.get());
    entry.commands = std::move(commands);
    entry.machineWide = true;
    return entry;
}

// Adds the entries of the tasks in `folder` and in the folders below it; S_OK, or what kept
// this folder's own tasks or subfolders from being listed. A subfolder that can't be listed
// is passed over.
HRESULT ReadFolder(ITaskFolder* folder, int depth, std::vector<StartupEntry>& entries) {
    // Tasks are listed before subfolders, so a folder whose own tasks can't be listed contributes
    // nothing from below it. At the depth limit, subfolders are still listed but not visited, so a
    // failure to list them is still returned.
    const std::wstring folderPath = ReadBstr([&](BSTR* text) { return folder->get_Path(text); });
    ComPointer<IRegisteredTaskCollection> tasks;
    LONG count = 0;
    // TASK_ENUM_HIDDEN includes hidden tasks along with the visible ones.
    HRESULT result = folder->GetTasks(TASK_ENUM_HIDDEN, tasks.put());
    if (SUCCEEDED(result) && tasks) result = tasks->get_Count(&count);
    if (FAILED(result)) return result;
    for (LONG i = 1; i <= count; ++i) {
        ComPointer<IRegisteredTask> task;
        if (FAILED(tasks->get_Item(IndexVariant(i), task.put())) || !task) continue;
        if (auto entry = ReadTask(task.get(), folderPath)) entries.push_back(std::move(*entry));
    }

    ComPointer<ITaskFolderCollection> folders;
    result = folder->GetFolders(0, folders.put());
    if (SUCCEEDED(result) && folders) result = folders->get_Count(&count);
    if (FAILED(result)) return result;
    // The root is depth 0, so folders down to depth 32 have their tasks read.
    if (depth >= kMaxFolderDepth) return S_OK;
    for (LONG i = 1; i <= count; ++i) {
        ComPointer<ITaskFolder> below;
        if (SUCCEEDED(folders->get_Item(IndexVariant(i), below.put())) && below) {
            // The result is dropped so that one unreadable subtree doesn't lose the entries of its
            // siblings.
            ReadFolder(below.get(), depth + 1, entries);
        }
    }
    return S_OK;
}

// KindRecordAt parses this from a saved record. A record that fails FromFields, or whose path
// doesn't equal the address (Names), counts as damaged.
struct TaskRecord {
    static constexpr const wchar_t* kTag = L"task";

    std::wstring path;
    bool enabled = false;
    // The commands its actions ran; none in records made before they were kept.
    std::vector<std::wstring> commands;

    static std::optional<TaskRecord> FromFields(const SavedFields& fields) {
        const auto path = fields.Text(L"path");
        const auto enabled = fields.Number(L"enabled");
        // `enabled` must be exactly 0 or 1. A missing, empty path or any other number makes the
        // record damaged.
        if (!path || path->empty() || !enabled || *enabled > 1) return std::nullopt;
        return TaskRecord{*path, *enabled == 1, fields.All(L"command")};
    }
    bool Names(const std::wstring& address) const { return path == address; }
};

class ScheduledTaskStartupKind final : public StartupKindAccess {
  public:
    explicit ScheduledTaskStartupKind(TaskServiceSource connect) : connect_(std::move(connect)) {}

    // Every one of them is the machine's.
    std::optional<bool> MachineWideAt(const std::wstring&) override { return true; }

    StartupKind Kind() const override { return StartupKind::ScheduledTask; }

    // Any error from the root or from the root's own listing empties the entries, so a partial
    // list is never taken for the whole.
    StartupKindReading Read() override {
        StartupKindReading reading;
        reading.kind = StartupKind::ScheduledTask;
        ComPointer<ITaskFolder> root;
        HRESULT result = OpenRootFolder(connect_, root);
        if (SUCCEEDED(result)) result = ReadFolder(root.get(), 0, reading.entries);
        if (FAILED(result)) {
            reading.entries.clear();
            reading.error = ErrorCode(result);
        }
        return reading;
    }

    // On failure the record text is empty and the error is returned. The enabled flag is read
    // before the definition, so both come from the same opened task.
    StartupCapture Capture(const StartupEntry& entry) override {
        ComPointer<IRegisteredTask> task;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        HRESULT result = OpenTask(connect_, entry.address, task);
        if (SUCCEEDED(result)) result = task->get_Enabled(&enabled);
        if (FAILED(result)) return {L"", ErrorCode(result)};
        ComPointer<ITaskDefinition> definition;
        result = task->get_Definition(definition.put());
        if (FAILED(result) || !definition)
            return {L"", ErrorCode(FAILED(result) ? result : E_POINTER)};
        SavedFields fields = NewKindRecord(TaskRecord::kTag);
        fields.Add(L"path", entry.address);
        fields.AddNumber(L"enabled", enabled != VARIANT_FALSE ? 1 : 0);
        // What it runs, so that it is enabled again only while it runs that.
        for (const std::wstring& command : ActionCommands(definition.get())) {
            fields.Add(L"command", command);
        }
        return {fields.Encode(), ERROR_SUCCESS};
    }

    // The record must parse and name this task before anything is changed; otherwise nothing is
    // touched.
    uint32_t TurnOff(const StartupEntry& entry, const std::wstring& record) override {
        if (!KindRecordAt<TaskRecord>(entry.address, record)) return kStartupRecordDamaged;
        ComPointer<IRegisteredTask> task;
        HRESULT result = OpenTask(connect_, entry.address, task);
        if (SUCCEEDED(result)) result = task->put_Enabled(VARIANT_FALSE);
        if (FAILED(result)) return ErrorCode(result);
        // Disabled, it won't run again; what runs now is ended too. None running is no failure.
        task->Stop(0);
        return ERROR_SUCCESS;
    }

    // `enabled` starts as VARIANT_TRUE, so a failed read counts as not off.
    bool IsOff(const StartupEntry& entry, const std::wstring&) override {
        ComPointer<IRegisteredTask> task;
        const HRESULT result = OpenTask(connect_, entry.address, task);
        // A deleted task runs nothing any more.
        if (FAILED(result)) return Gone(result);
        VARIANT_BOOL enabled = VARIANT_TRUE;
        return SUCCEEDED(task->get_Enabled(&enabled)) && enabled == VARIANT_FALSE;
    }

    // Cases: recorded off and now on gives ChangedSince. Recorded on and now on gives Restored
    // with no change. Recorded off and still off gives Restored with no change. Recorded on and
    // now off is enabled again, once its commands match the recorded ones.
    StartupRestore Restore(const std::wstring& address, const std::wstring& record) override {
        const std::optional<TaskRecord> recorded = KindRecordAt<TaskRecord>(address, record);
        if (!recorded) return {StartupRestoreResult::Failed, kStartupRecordDamaged};
        ComPointer<IRegisteredTask> task;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        HRESULT result = OpenTask(connect_, address, task);
        if (SUCCEEDED(result)) result = task->get_Enabled(&enabled);
        if (FAILED(result)) return {StartupRestoreResult::Failed, ErrorCode(result)};
        if (enabled != VARIANT_FALSE) {
            // Enabled since, by someone else, when the record says it was off.
            if (!recorded->enabled) return {StartupRestoreResult::ChangedSince, ERROR_SUCCESS};
            return {StartupRestoreResult::Restored, ERROR_SUCCESS};
        }
        // Old records without commands skip this check and are enabled as before.
        if (recorded->enabled && !recorded->commands.empty()) {
            // Given other actions since, it is someone else's task now.
            ComPointer<ITaskDefinition> definition;
            result = task->get_Definition(definition.put());
            if (FAILED(result) || !definition) {
                return {StartupRestoreResult::Failed,
                        ErrorCode(FAILED(result) ? result : E_POINTER)};
            }
            if (ActionCommands(definition.get()) != recorded->commands) {
                return {StartupRestoreResult::ChangedSince, ERROR_SUCCESS};
            }
        }
        if (recorded->enabled) {
            result = task->put_Enabled(VARIANT_TRUE);
            if (FAILED(result)) return {StartupRestoreResult::Failed, ErrorCode(result)};
        }
        return {StartupRestoreResult::Restored, ERROR_SUCCESS};
    }

  private:
    TaskServiceSource connect_;
};

}  // namespace

// The out pointer is cleared first, so a caller never keeps a stale value on failure. The AddRef
// gives the caller its own reference besides the one `created` holds.
HRESULT ConnectSystemTaskService(ITaskService** service) {
    if (!service) return E_POINTER;
    *service = nullptr;
    ComPointer<ITaskService> created;
    HRESULT result = ::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_ITaskService, created.put_void());
    if (FAILED(result)) return result;
    ScopedVariant none;  // this computer, this user
    result = created->Connect(*none, *none, *none, *none);
    if (FAILED(result)) return result;
    *service = created.get();
    (*service)->AddRef();
    return S_OK;
}

// An empty source falls back to ConnectSystemTaskService.
std::unique_ptr<StartupKindAccess> CreateScheduledTaskStartupKind(TaskServiceSource connect) {
    return InComApartment(std::make_unique<ScheduledTaskStartupKind>(
                              connect ? std::move(connect) : ConnectSystemTaskService),
                          COINIT_MULTITHREADED);
}

}  // namespace varnodel
