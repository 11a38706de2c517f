/*
 * Keeps an in-memory tree of task folders, filled by tests through AddFolder, AddTask and
 * DenyListing, and serves it as Task Scheduler COM objects through the callback that Source
 * returns. Every COM object holds a shared_ptr to its TaskSchedulerStandIn, so the tree outlives
 * any object handed out. Folder objects share the tree's nodes. Each task is kept by its folder
 * entry's shared_ptr, and registered-task objects see it through weak_ptr, so Delete or a
 * replacing AddTask makes them fail. Definitions and task listings are copies taken when asked
 * for, and names match case-insensitively. The service must be connected before GetFolder answers,
 * which Source's callback does first.
 */
#include "tests/support/task_scheduler_stand_in.h"

#include <oleauto.h>

#include <algorithm>
#include <utility>

#include "tests/support/com_stand_in.h"

// COM interfaces have no virtual destructor, by design: an object deletes itself through its own
// class in Release, never through an interface pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// mingw-w64's <taskschd.h> leaves out the COM handler action; its interface as documented
// (IComHandlerAction, learn.microsoft.com).
#ifndef __IComHandlerAction_INTERFACE_DEFINED__
MIDL_INTERFACE("6d2fd252-75c5-4f66-90ba-2a7d8cc3039f")
IComHandlerAction : public IAction {
  public:
    virtual HRESULT STDMETHODCALLTYPE get_ClassId(BSTR * clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ClassId(BSTR clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Data(BSTR * data) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Data(BSTR data) = 0;
};
// Gives the type the same IID as the MIDL_INTERFACE line above for __uuidof; the two must stay in
// step.
__CRT_UUID_DECL(IComHandlerAction, 0x6d2fd252, 0x75c5, 0x4f66, 0x90, 0xba, 0x2a, 0x7d, 0x8c, 0xc3,
                0x03, 0x9f)
#endif

namespace varnodel::testing {

// One node of the tree: name is the last part of path, and is empty for the root.
struct TaskSchedulerStandIn::Folder {
    struct Registered {
        std::wstring name;
        // This shared_ptr is what keeps the task alive; listings and registered-task objects hold
        // only weak_ptrs to it.
        std::shared_ptr<Task> task;
    };
    std::wstring name;
    // The full path from the root, built by JoinPath, so child paths never start with a doubled
    // separator.
    std::wstring path;  // "\" for the root
    std::vector<std::shared_ptr<Folder>> folders;
    std::vector<Registered> tasks;
    // Makes GetFolders and GetTasks on this folder fail with E_ACCESSDENIED; GetFolder and GetTask
    // still walk through it.
    bool denyListing = false;
};

namespace {

using Folder = TaskSchedulerStandIn::Folder;
using Task = TaskSchedulerStandIn::Task;
using Action = TaskSchedulerStandIn::Action;

// What the scheduler gives for a task or folder that isn't there.
const HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Returned when a folder on the way to a task or folder is missing, while kFileNotFound is for a
// missing task in a folder that exists.
const HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

// Ordinal comparison with case ignored and no locale, so "Task0" and "task0" name the same task or
// folder.
bool SameName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Splits on backslashes and drops empty parts, so leading, trailing and doubled separators don't
// matter. For "\A\\B\" this gives {"A","B"}, and both "" and "\" give no parts. Looping while
// start <= size takes the last part, and min turns npos into size: for "\A", the first step finds
// the separator at 0 and skips it, and the second takes "A" up to size 2, then start 3 ends the
// loop.
std::vector<std::wstring> PathParts(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(L'\\', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The root's path is already "\", so JoinPath("\", "A") is "\A" and JoinPath("\A", "B") is "\A\B".
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    return folder == L"\\" ? L"\\" + name : folder + L"\\" + name;
}

// First case-insensitive match, as a raw pointer for code that edits the tree; the shared version
// below is for objects that keep a node.
Folder* SubFolder(Folder& folder, const std::wstring& name) {
    for (const auto& below : folder.folders) {
        if (SameName(below->name, name)) return below.get();
    }
    return nullptr;
}

std::shared_ptr<Folder> SharedSubFolder(Folder& folder, const std::wstring& name) {
    for (const auto& below : folder.folders) {
        if (SameName(below->name, name)) return below;
    }
    return nullptr;
}

// The folder at the parts of a path below `from`; none when one of them is missing.
std::shared_ptr<Folder> WalkTo(std::shared_ptr<Folder> from, const std::vector<std::wstring>& parts,
                               size_t count) {
    // Follows only the first count parts, so passing parts.size() - 1 gives the folder that holds
    // a task named by the last part. A missing part makes from null, which ends the loop and is
    // returned, and a count of 0 returns from itself.
    for (size_t i = 0; i < count && from; ++i) from = SharedSubFolder(*from, parts[i]);
    return from;
}

// The caller owns the new BSTR and frees it with SysFreeString; its length is taken from the
// string, so embedded nulls are kept.
HRESULT GiveText(const std::wstring& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A 1-based index, as the collections' get_Item take it (VT_I4 or VT_I2); 0 when it is none.
LONG IndexOf(const VARIANT& index) {
    // Any other type, such as a name given as VT_BSTR, gives 0, which every get_Item rejects as
    // E_INVALIDARG.
    if (V_VT(&index) == VT_I4) return V_I4(&index);
    if (V_VT(&index) == VT_I2) return V_I2(&index);
    return 0;
}

// Stores the object without AddRef, so the reference a new object starts with passes to the
// caller, as Source's Release on failure relies on; the implicit conversion picks the requested
// interface base.
template <typename Object, typename Interface>
HRESULT Give(Object* object, Interface** out) {
    *out = object;
    return S_OK;
}

// IUnknown and IDispatch for an object that implements `Interface` (and the interfaces
// `Bases` it derives from). Its type information isn't there: IDispatch gives E_NOTIMPL.
template <typename Interface, typename... Bases>
class StandInObject
    : public CountedComObject<TaskSchedulerStandIn, Interface, IDispatch, Bases...> {
  public:
    // The owner passed here keeps the scheduler and its tree alive as long as this object lives.
    explicit StandInObject(std::shared_ptr<TaskSchedulerStandIn> owner)
        : CountedComObject<TaskSchedulerStandIn, Interface, IDispatch, Bases...>(std::move(owner)) {
    }

    // The count is still set to 0, so callers that read it without checking the result see no type
    // information.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return E_NOTIMPL;
    }

  protected:
    // Handed to each child object these create, so every object in a chain keeps the same
    // scheduler alive.
    const std::shared_ptr<TaskSchedulerStandIn>& Owner() const { return this->TheOwner(); }
};

// Knows only its trigger type: Enabled always reports true, the id is empty, and every other
// property is not implemented.
class StandInTrigger final : public StandInObject<ITrigger> {
  public:
    StandInTrigger(std::shared_ptr<TaskSchedulerStandIn> owner, TASK_TRIGGER_TYPE2 type)
        : StandInObject(std::move(owner)), type_(type) {}

    HRESULT STDMETHODCALLTYPE get_Type(TASK_TRIGGER_TYPE2* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Id(BSTR* id) override { return GiveText(L"", id); }
    HRESULT STDMETHODCALLTYPE put_Id(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Repetition(IRepetitionPattern**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Repetition(IRepetitionPattern*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExecutionTimeLimit(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StartBoundary(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StartBoundary(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_EndBoundary(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_EndBoundary(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        if (!enabled) return E_POINTER;
        *enabled = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }

  private:
    TASK_TRIGGER_TYPE2 type_;
};

// Each get_Item makes a new trigger object, so two calls with the same index give different
// pointers.
class StandInTriggers final : public StandInObject<ITriggerCollection> {
  public:
    StandInTriggers(std::shared_ptr<TaskSchedulerStandIn> owner,
                    std::vector<TASK_TRIGGER_TYPE2> types)
        : StandInObject(std::move(owner)), types_(std::move(types)) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(types_.size());
        return S_OK;
    }
    // 1-based (ITriggerCollection::get_Item, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, ITrigger** trigger) override {
        if (!trigger) return E_POINTER;
        *trigger = nullptr;
        // With two types, index 1 gives types_[0], 2 gives types_[1], and 0 or 3 give
        // E_INVALIDARG.
        if (index < 1 || index > static_cast<LONG>(types_.size())) return E_INVALIDARG;
        return Give(new StandInTrigger(Owner(), types_[index - 1]), trigger);
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Create(TASK_TRIGGER_TYPE2, ITrigger**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }

  private:
    std::vector<TASK_TRIGGER_TYPE2> types_;
};

// IAction's own methods, for either kind of action.
template <typename Interface, typename... Bases>
class StandInActionBase : public StandInObject<Interface, Bases...> {
  public:
    // The action type is fixed by the subclass, and the id is always empty text.
    StandInActionBase(std::shared_ptr<TaskSchedulerStandIn> owner, TASK_ACTION_TYPE type)
        : StandInObject<Interface, Bases...>(std::move(owner)), type_(type) {}

    HRESULT STDMETHODCALLTYPE get_Id(BSTR* id) override { return GiveText(L"", id); }
    HRESULT STDMETHODCALLTYPE put_Id(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Type(TASK_ACTION_TYPE* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }

  private:
    TASK_ACTION_TYPE type_;
};

// Answers Path and Arguments from its copied Action; the working directory is always empty.
class StandInExecAction final : public StandInActionBase<IExecAction, IAction> {
  public:
    StandInExecAction(std::shared_ptr<TaskSchedulerStandIn> owner,
                      TaskSchedulerStandIn::Action action)
        : StandInActionBase(std::move(owner), TASK_ACTION_EXEC), action_(std::move(action)) {}

    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override { return GiveText(action_.path, path); }
    HRESULT STDMETHODCALLTYPE put_Path(BSTR) override { return E_NOTIMPL; }
    // No arguments: an empty text (IExecAction::get_Arguments, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE get_Arguments(BSTR* arguments) override {
        return GiveText(action_.arguments, arguments);
    }
    HRESULT STDMETHODCALLTYPE put_Arguments(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WorkingDirectory(BSTR* folder) override {
        return GiveText(L"", folder);
    }
    HRESULT STDMETHODCALLTYPE put_WorkingDirectory(BSTR) override { return E_NOTIMPL; }

  private:
    TaskSchedulerStandIn::Action action_;
};

// Reports a fixed class id and empty data, whatever the Action it was made from.
class StandInComHandlerAction final : public StandInActionBase<IComHandlerAction, IAction> {
  public:
    explicit StandInComHandlerAction(std::shared_ptr<TaskSchedulerStandIn> owner)
        : StandInActionBase(std::move(owner), TASK_ACTION_COM_HANDLER) {}

    HRESULT STDMETHODCALLTYPE get_ClassId(BSTR* clsid) override {
        return GiveText(L"{0F87369F-A4E5-4CFC-BD3E-73E6154572DD}", clsid);
    }
    HRESULT STDMETHODCALLTYPE put_ClassId(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Data(BSTR* data) override { return GiveText(L"", data); }
    HRESULT STDMETHODCALLTYPE put_Data(BSTR) override { return E_NOTIMPL; }
};

class StandInActions final : public StandInObject<IActionCollection> {
  public:
    StandInActions(std::shared_ptr<TaskSchedulerStandIn> owner,
                   std::vector<TaskSchedulerStandIn::Action> actions)
        : StandInObject(std::move(owner)), actions_(std::move(actions)) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(actions_.size());
        return S_OK;
    }
    // 1-based (IActionCollection::get_Item, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, IAction** action) override {
        if (!action) return E_POINTER;
        *action = nullptr;
        // With one action, only index 1 is accepted; index 0 and 2 give E_INVALIDARG.
        if (index < 1 || index > static_cast<LONG>(actions_.size())) return E_INVALIDARG;
        const TaskSchedulerStandIn::Action& chosen = actions_[index - 1];
        // An Action with an empty path becomes a COM handler action and any other becomes an exec
        // action. AddTaskTree relies on this by inserting Action{} first, so such a task's item 1
        // is a COM handler and item 2 the exec.
        if (chosen.path.empty()) return Give(new StandInComHandlerAction(Owner()), action);
        return Give(new StandInExecAction(Owner(), chosen), action);
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Create(TASK_ACTION_TYPE, IAction**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Remove(VARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Context(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Context(BSTR) override { return E_NOTIMPL; }

  private:
    std::vector<TaskSchedulerStandIn::Action> actions_;
};

// Answers only RestartCount, Hidden and Enabled, read from its own copy of the task.
class StandInSettings final : public StandInObject<ITaskSettings> {
  public:
    StandInSettings(std::shared_ptr<TaskSchedulerStandIn> owner, const Task& task)
        : StandInObject(std::move(owner)), task_(task) {}

    HRESULT STDMETHODCALLTYPE get_RestartCount(INT* count) override {
        if (!count) return E_POINTER;
        *count = task_.restartCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Hidden(VARIANT_BOOL* hidden) override {
        if (!hidden) return E_POINTER;
        *hidden = task_.hidden ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        if (!enabled) return E_POINTER;
        *enabled = task_.enabled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_AllowDemandStart(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AllowDemandStart(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RestartInterval(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RestartInterval(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RestartCount(INT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MultipleInstances(TASK_INSTANCES_POLICY*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_MultipleInstances(TASK_INSTANCES_POLICY) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_StopIfGoingOnBatteries(VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_StopIfGoingOnBatteries(VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_DisallowStartIfOnBatteries(VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_DisallowStartIfOnBatteries(VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_AllowHardTerminate(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_AllowHardTerminate(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StartWhenAvailable(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StartWhenAvailable(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RunOnlyIfNetworkAvailable(VARIANT_BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_RunOnlyIfNetworkAvailable(VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ExecutionTimeLimit(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ExecutionTimeLimit(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DeleteExpiredTaskAfter(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DeleteExpiredTaskAfter(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Priority(INT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Priority(INT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Compatibility(TASK_COMPATIBILITY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Compatibility(TASK_COMPATIBILITY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Hidden(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IdleSettings(IIdleSettings**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_IdleSettings(IIdleSettings*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RunOnlyIfIdle(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_RunOnlyIfIdle(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_WakeToRun(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_WakeToRun(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NetworkSettings(INetworkSettings**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_NetworkSettings(INetworkSettings*) override { return E_NOTIMPL; }

  private:
    Task task_;
};

// A copy of the task's definition as it was when asked for: changes to the task after that
// don't show in it (IRegisteredTask::get_Definition, learn.microsoft.com).
class StandInDefinition final : public StandInObject<ITaskDefinition> {
  public:
    // task_ is a full copy, so later changes to enabled or running on the registered task don't
    // show here.
    StandInDefinition(std::shared_ptr<TaskSchedulerStandIn> owner, Task task)
        : StandInObject(std::move(owner)), task_(std::move(task)) {}

    // Each of these three getters builds a new collection from the copy on every call.
    HRESULT STDMETHODCALLTYPE get_Triggers(ITriggerCollection** triggers) override {
        if (!triggers) return E_POINTER;
        return Give(new StandInTriggers(Owner(), task_.triggers), triggers);
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ITaskSettings** settings) override {
        if (!settings) return E_POINTER;
        return Give(new StandInSettings(Owner(), task_), settings);
    }
    HRESULT STDMETHODCALLTYPE get_Actions(IActionCollection** actions) override {
        if (!actions) return E_POINTER;
        return Give(new StandInActions(Owner(), task_.actions), actions);
    }

    HRESULT STDMETHODCALLTYPE get_RegistrationInfo(IRegistrationInfo**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_RegistrationInfo(IRegistrationInfo*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_Triggers(ITriggerCollection*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Settings(ITaskSettings*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Data(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Data(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Principal(IPrincipal**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Principal(IPrincipal*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Actions(IActionCollection*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_XmlText(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_XmlText(BSTR) override { return E_NOTIMPL; }

  private:
    Task task_;
};

// A registered task, found again by its path on every call: once deleted, every call fails
// with ERROR_FILE_NOT_FOUND, as the scheduler's do for a task that isn't there.
class StandInRegisteredTask final : public StandInObject<IRegisteredTask> {
  public:
    StandInRegisteredTask(std::shared_ptr<TaskSchedulerStandIn> owner, std::wstring path,
                          std::weak_ptr<Task> task)
        : StandInObject(std::move(owner)), path_(std::move(path)), task_(std::move(task)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        // Takes the text after the last backslash: "\Chain0\Task1" gives "Task1".
        return GiveText(path_.substr(path_.rfind(L'\\') + 1), name);
    }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override { return GiveText(path_, path); }
    HRESULT STDMETHODCALLTYPE get_State(TASK_STATE* state) override {
        if (!state) return E_POINTER;
        const auto task = task_.lock();
        if (!task) return kFileNotFound;
        *state = !task->enabled      ? TASK_STATE_DISABLED
                 : task->running > 0 ? TASK_STATE_RUNNING
                                     : TASK_STATE_READY;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* enabled) override {
        if (!enabled) return E_POINTER;
        const auto task = task_.lock();
        if (!task) return kFileNotFound;
        *enabled = task->enabled ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Disabling a task leaves its running instances running (IRegisteredTask::put_Enabled,
    // learn.microsoft.com): only Stop ends them.
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL enabled) override {
        const auto task = task_.lock();
        if (!task) return kFileNotFound;
        // A failing enableError on the owner makes every change fail with that error and leaves
        // the task as it was; the missing-task check comes before it.
        if (FAILED(Owner()->enableError)) return Owner()->enableError;
        task->enabled = enabled != VARIANT_FALSE;
        return S_OK;
    }
    // Ends every running instance; `flags` is reserved and must be 0 (IRegisteredTask::Stop,
    // learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE Stop(LONG flags) override {
        // The flags check comes before the lookup, so nonzero flags give E_INVALIDARG even for a
        // deleted task.
        if (flags != 0) return E_INVALIDARG;
        const auto task = task_.lock();
        if (!task) return kFileNotFound;
        // Afterwards get_State reports TASK_STATE_READY, or TASK_STATE_DISABLED if the task is
        // disabled.
        task->running = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Definition(ITaskDefinition** definition) override {
        if (!definition) return E_POINTER;
        *definition = nullptr;
        const auto task = task_.lock();
        if (!task) return kFileNotFound;
        // Copies the task as it is now, so the definition is a snapshot.
        return Give(new StandInDefinition(Owner(), *task), definition);
    }

    HRESULT STDMETHODCALLTYPE Run(VARIANT, IRunningTask**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunEx(VARIANT, LONG, LONG, BSTR, IRunningTask**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInstances(LONG, IRunningTaskCollection**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_LastRunTime(DATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LastTaskResult(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NumberOfMissedRuns(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_NextRunTime(DATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Xml(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRunTimes(const LPSYSTEMTIME, const LPSYSTEMTIME, DWORD*,
                                          LPSYSTEMTIME*) override {
        return E_NOTIMPL;
    }

  private:
    std::wstring path_;
    std::weak_ptr<Task> task_;
};

// The path is fixed when listed, while the task is seen only through weak_ptr.
struct ListedTask {
    std::wstring path;
    std::weak_ptr<Task> task;
};

// The tasks of a folder as they were listed: a task registered later isn't in it
// (ITaskFolder::GetTasks, learn.microsoft.com).
class StandInTasks final : public StandInObject<IRegisteredTaskCollection> {
  public:
    // A task deleted after listing still counts, but the object get_Item gives for it fails with
    // ERROR_FILE_NOT_FOUND.
    StandInTasks(std::shared_ptr<TaskSchedulerStandIn> owner, std::vector<ListedTask> tasks)
        : StandInObject(std::move(owner)), tasks_(std::move(tasks)) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(tasks_.size());
        return S_OK;
    }
    // 1-based (IRegisteredTaskCollection::get_Item, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, IRegisteredTask** task) override {
        if (!task) return E_POINTER;
        *task = nullptr;
        // Only integer indexes are accepted; IndexOf's 0 for any other VARIANT falls into
        // E_INVALIDARG.
        const LONG at = IndexOf(index);
        if (at < 1 || at > static_cast<LONG>(tasks_.size())) return E_INVALIDARG;
        const ListedTask& listed = tasks_[at - 1];
        return Give(new StandInRegisteredTask(Owner(), listed.path, listed.task), task);
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }

  private:
    std::vector<ListedTask> tasks_;
};

// Declared ahead because StandInFolders::get_Item builds a StandInFolder, so that method is
// defined after this class.
class StandInFolder;

class StandInFolders final : public StandInObject<ITaskFolderCollection> {
  public:
    StandInFolders(std::shared_ptr<TaskSchedulerStandIn> owner,
                   std::vector<std::shared_ptr<Folder>> folders)
        : StandInObject(std::move(owner)), folders_(std::move(folders)) {}

    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(folders_.size());
        return S_OK;
    }
    // 1-based (ITaskFolderCollection::get_Item, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE get_Item(VARIANT index, ITaskFolder** folder) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown**) override { return E_NOTIMPL; }

  private:
    // A copy of the list of shared nodes: folders added later aren't in it, but tasks added inside
    // a listed folder show through the node.
    std::vector<std::shared_ptr<Folder>> folders_;
};

class StandInFolder final : public StandInObject<ITaskFolder> {
  public:
    StandInFolder(std::shared_ptr<TaskSchedulerStandIn> owner, std::shared_ptr<Folder> folder)
        : StandInObject(std::move(owner)), folder_(std::move(folder)) {}

    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override {
        // The root has an empty name, so it reports "\" instead, and every other folder reports
        // its own name.
        return GiveText(folder_->path == L"\\" ? L"\\" : folder_->name, name);
    }
    HRESULT STDMETHODCALLTYPE get_Path(BSTR* path) override {
        return GiveText(folder_->path, path);
    }
    // A path from the root when it starts with "\", from this folder otherwise.
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
        if (!folder) return E_POINTER;
        *folder = nullptr;
        // A null BSTR is read as empty text; otherwise the length comes from SysStringLen.
        const std::wstring text = path ? std::wstring(path, ::SysStringLen(path)) : L"";
        const std::vector<std::wstring> parts = PathParts(text);
        // A path starting with "\" resolves from the owner's root and any other from this folder.
        // An empty path or "\" yields no parts, so it gives a new object for this folder or the
        // root.
        const auto from = text.starts_with(L'\\') ? Owner()->Root() : folder_;
        const auto found = WalkTo(from, parts, parts.size());
        if (!found) return kPathNotFound;
        return Give(new StandInFolder(Owner(), found), folder);
    }
    // `flags` is reserved and must be 0 (ITaskFolder::GetFolders, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE GetFolders(LONG flags, ITaskFolderCollection** folders) override {
        if (!folders) return E_POINTER;
        *folders = nullptr;
        // Bad flags are reported before denied listing.
        if (flags != 0) return E_INVALIDARG;
        if (folder_->denyListing) return E_ACCESSDENIED;
        return Give(new StandInFolders(Owner(), folder_->folders), folders);
    }
    HRESULT STDMETHODCALLTYPE GetTask(BSTR path, IRegisteredTask** task) override {
        if (!task) return E_POINTER;
        *task = nullptr;
        const std::wstring text = path ? std::wstring(path, ::SysStringLen(path)) : L"";
        const std::vector<std::wstring> parts = PathParts(text);
        // An empty path or "\" names no task and gives E_INVALIDARG, while a missing task gives
        // kFileNotFound.
        if (parts.empty()) return E_INVALIDARG;
        const auto from = text.starts_with(L'\\') ? Owner()->Root() : folder_;
        // Walks to the folder that holds the task, leaving the last part as the task's name.
        const auto in = WalkTo(from, parts, parts.size() - 1);
        if (!in) return kPathNotFound;
        for (const Folder::Registered& registered : in->tasks) {
            if (SameName(registered.name, parts.back())) {
                // The path is rebuilt from stored names, so asking for "\chain0\task0" gives an
                // object whose path is "\Chain0\Task0".
                return Give(new StandInRegisteredTask(Owner(), JoinPath(in->path, registered.name),
                                                      registered.task),
                            task);
            }
        }
        return kFileNotFound;
    }
    // Hidden tasks only with TASK_ENUM_HIDDEN (ITaskFolder::GetTasks, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE GetTasks(LONG flags, IRegisteredTaskCollection** tasks) override {
        if (!tasks) return E_POINTER;
        *tasks = nullptr;
        if (folder_->denyListing) return E_ACCESSDENIED;
        std::vector<ListedTask> listed;
        for (const Folder::Registered& registered : folder_->tasks) {
            // A hidden task is left out unless TASK_ENUM_HIDDEN is in flags; no other flag bit is
            // checked.
            if (registered.task->hidden && !(flags & TASK_ENUM_HIDDEN)) continue;
            // The list is built now, so tasks registered later aren't in it.
            listed.push_back({JoinPath(folder_->path, registered.name), registered.task});
        }
        return Give(new StandInTasks(Owner(), std::move(listed)), tasks);
    }

    HRESULT STDMETHODCALLTYPE CreateFolder(BSTR, VARIANT, ITaskFolder**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteFolder(BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteTask(BSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterTask(BSTR, BSTR, LONG, VARIANT, VARIANT, TASK_LOGON_TYPE,
                                           VARIANT, IRegisteredTask**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterTaskDefinition(BSTR, ITaskDefinition*, LONG, VARIANT, VARIANT,
                                                     TASK_LOGON_TYPE, VARIANT,
                                                     IRegisteredTask**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetSecurityDescriptor(LONG, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSecurityDescriptor(BSTR, LONG) override { return E_NOTIMPL; }

  private:
    std::shared_ptr<Folder> folder_;
};

HRESULT STDMETHODCALLTYPE StandInFolders::get_Item(VARIANT index, ITaskFolder** folder) {
    if (!folder) return E_POINTER;
    *folder = nullptr;
    const LONG at = IndexOf(index);
    // Index checking is the same as in the task collection: 1 to Count, anything else
    // E_INVALIDARG.
    if (at < 1 || at > static_cast<LONG>(folders_.size())) return E_INVALIDARG;
    return Give(new StandInFolder(Owner(), folders_[at - 1]), folder);
}

class StandInService final : public StandInObject<ITaskService> {
  public:
    using StandInObject::StandInObject;

    // Nothing is there before Connect (ITaskService::Connect, learn.microsoft.com).
    HRESULT STDMETHODCALLTYPE GetFolder(BSTR path, ITaskFolder** folder) override {
        if (!folder) return E_POINTER;
        *folder = nullptr;
        // Before a successful Connect every lookup fails, even on a path that exists.
        if (!connected_) return HRESULT_FROM_WIN32(ERROR_ONLY_IF_CONNECTED);
        const std::wstring text = path ? std::wstring(path, ::SysStringLen(path)) : L"";
        const std::vector<std::wstring> parts = PathParts(text);
        // The service resolves every path from the root whether or not it starts with "\", so
        // "Chain0" and "\Chain0" give the same folder.
        const auto found = WalkTo(Owner()->Root(), parts, parts.size());
        if (!found) return kPathNotFound;
        return Give(new StandInFolder(Owner(), found), folder);
    }
    // Empty VARIANTs: this computer, this user.
    HRESULT STDMETHODCALLTYPE Connect(VARIANT server, VARIANT user, VARIANT domain,
                                      VARIANT password) override {
        // Only all-empty VARIANTs are accepted; any server, user, domain or password gives
        // E_NOTIMPL, and such a call isn't counted in connects.
        for (const VARIANT* given : {&server, &user, &domain, &password}) {
            if (V_VT(given) != VT_EMPTY) return E_NOTIMPL;
        }
        // Counted before connectError is checked, so failed connects count too.
        ++Owner()->connects;
        if (FAILED(Owner()->connectError)) return Owner()->connectError;
        // Set only on success, so a failed Connect leaves the service disconnected.
        connected_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Connected(VARIANT_BOOL* connected) override {
        if (!connected) return E_POINTER;
        *connected = connected_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetRunningTasks(LONG, IRunningTaskCollection**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE NewTask(DWORD, ITaskDefinition**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_TargetServer(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ConnectedUser(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ConnectedDomain(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HighestVersion(DWORD*) override { return E_NOTIMPL; }

  private:
    bool connected_ = false;
};

}  // namespace

// The root's name stays empty; only its path is set, and JoinPath and StandInFolder::get_Name
// depend on that "\".
TaskSchedulerStandIn::TaskSchedulerStandIn() : root_(std::make_shared<Folder>()) {
    root_->path = L"\\";
}

TaskSchedulerStandIn::~TaskSchedulerStandIn() = default;

// Null when any part is missing; the pointer stays valid while the folder is in the tree, and
// folders are never removed here.
TaskSchedulerStandIn::Folder* TaskSchedulerStandIn::FolderAt(const std::wstring& path) {
    const std::vector<std::wstring> parts = PathParts(path);
    return WalkTo(root_, parts, parts.size()).get();
}

// Makes only the missing parts, and parts match case-insensitively, so a second call or "\a" after
// "\A" changes nothing. On an empty tree, "\A\B" makes A with path "\A", then B with path "\A\B".
void TaskSchedulerStandIn::AddFolder(const std::wstring& path) {
    Folder* folder = root_.get();
    for (const std::wstring& part : PathParts(path)) {
        Folder* below = SubFolder(*folder, part);
        if (!below) {
            auto made = std::make_shared<Folder>();
            made->name = part;
            made->path = JoinPath(folder->path, part);
            below = made.get();
            folder->folders.push_back(std::move(made));
        }
        folder = below;
    }
}

TaskSchedulerStandIn::Task& TaskSchedulerStandIn::AddTask(const std::wstring& path, Task task) {
    const std::vector<std::wstring> parts = PathParts(path);
    // The folder is the text before the last backslash, so for "\X" it is empty, which AddFolder
    // leaves alone and FolderAt resolves to the root.
    const std::wstring folderPath = path.substr(0, path.rfind(L'\\'));
    AddFolder(folderPath);
    Folder* folder = FolderAt(folderPath);
    auto made = std::make_shared<Task>(std::move(task));
    // A task with the same name in that folder is replaced by the new object while the entry keeps
    // its old name. The old task's shared_ptr is released, so registered-task objects made for it
    // then fail with ERROR_FILE_NOT_FOUND.
    for (Folder::Registered& registered : folder->tasks) {
        if (SameName(registered.name, parts.back())) {
            registered.task = made;
            return *made;
        }
    }
    folder->tasks.push_back({parts.back(), made});
    // The returned reference lets a test change enabled or running later, and stays valid until
    // the task is deleted or replaced.
    return *made;
}

// Same lookup as GetTask: null for an empty path, a missing folder or a missing name.
TaskSchedulerStandIn::Task* TaskSchedulerStandIn::Find(const std::wstring& path) {
    const std::vector<std::wstring> parts = PathParts(path);
    if (parts.empty()) return nullptr;
    const auto folder = WalkTo(root_, parts, parts.size() - 1);
    if (!folder) return nullptr;
    for (const Folder::Registered& registered : folder->tasks) {
        if (SameName(registered.name, parts.back())) return registered.task.get();
    }
    return nullptr;
}

// Erasing the entry drops the task's owning shared_ptr, so every registered-task object for it
// fails afterwards; listings keep their paths but give failing objects.
bool TaskSchedulerStandIn::Delete(const std::wstring& path) {
    const std::vector<std::wstring> parts = PathParts(path);
    if (parts.empty()) return false;
    const auto folder = WalkTo(root_, parts, parts.size() - 1);
    if (!folder) return false;
    for (auto it = folder->tasks.begin(); it != folder->tasks.end(); ++it) {
        if (SameName(it->name, parts.back())) {
            folder->tasks.erase(it);
            return true;
        }
    }
    return false;
}

void TaskSchedulerStandIn::DenyListing(const std::wstring& folderPath) {
    // Makes the folder first, so a listing can be denied before any task is put into it.
    AddFolder(folderPath);
    FolderAt(folderPath)->denyListing = true;
}

TaskServiceSource TaskSchedulerStandIn::Source() {
    // shared_from_this needs the scheduler to be held by a shared_ptr. The callback shares
    // ownership of it, so the scheduler lives as long as the callback or any object it made.
    return [owner = shared_from_this()](ITaskService** service) -> HRESULT {
        if (!service) return E_POINTER;
        *service = nullptr;
        StandInService* made = new StandInService(owner);
        // VariantInit leaves the VARIANT as VT_EMPTY, the only kind Connect accepts, so each call
        // of the callback adds one to connects.
        VARIANT none;
        ::VariantInit(&none);
        const HRESULT result = made->Connect(none, none, none, none);
        // On failure the new object's only reference is released and *service stays null; the
        // caller gets connectError.
        if (FAILED(result)) {
            made->Release();
            return result;
        }
        *service = made;
        return S_OK;
    };
}

// For each chain, makes depth nested folders with perFolder tasks each, named Task0 upward within
// each folder, and returns the programs in the order added: chains * depth * perFolder in all.
// With 1, 2 and 2: \Chain0\Task0 (n 0), \Chain0\Task1 (1), \Chain0\Level1\Task0 (2) and
// \Chain0\Level1\Task1 (3).
std::vector<std::wstring> AddTaskTree(TaskSchedulerStandIn& scheduler, int chains, int depth,
                                      int perFolder) {
    std::vector<std::wstring> programs;
    for (int chain = 0; chain < chains; ++chain) {
        std::wstring folder = L"\\Chain" + std::to_wstring(chain);
        for (int level = 0; level < depth; ++level) {
            for (int i = 0; i < perFolder; ++i) {
                const size_t n = programs.size();
                programs.push_back(L"C:\\Program Files\\Vendor" + std::to_wstring(n) +
                                   L"\\app.exe");
                // n counts across all chains, so program names never repeat. Tasks with n 0, 7,
                // 14, … are hidden, and tasks with n 0, 5, 10, … get an empty Action first, which
                // becomes a COM handler action.
                Task task{.hidden = n % 7 == 0, .actions = {{programs.back(), L"--task"}}};
                if (n % 5 == 0) task.actions.insert(task.actions.begin(), Action{});
                scheduler.AddTask(folder + L"\\Task" + std::to_wstring(i), std::move(task));
            }
            // Goes one level deeper after each level's tasks: level 0 fills \Chain0 and level 1
            // fills \Chain0\Level1. The path built after the last level is never used.
            folder += L"\\Level" + std::to_wstring(level + 1);
        }
    }
    return programs;
}

}  // namespace varnodel::testing
